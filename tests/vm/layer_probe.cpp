// Runs inside the test VM beside the program: drives the Linux kernel32
// layer through requests the drive query never makes, on the VM's real
// (emulated) disks, and prints one line per outcome for run_vm_test.sh to
// compare with expected_layer_probe.txt.
#include <array>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "kernel32.h"
#include "last_error.h"
#include "smart_command_block.h"

namespace {

using Block = drive_identification::CommandBlock;

Block SmartBlock(std::uint8_t features, std::uint8_t count = 0, std::uint8_t command = ata::kSmart) {
  return SmartCommandBlock(features, count, command);
}

// Reads the last error at the moment it is called, so it has to come before any further call that
// could replace that error.
std::string Failure() { return "fail " + std::to_string(win32::GetLastError()); }

win32::HANDLE Open(int drive, win32::DWORD access) {
  const std::string path = "\\\\.\\PhysicalDrive" + std::to_string(drive);
  return win32::CreateFileA(path.c_str(), access, win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE, nullptr,
                            win32::OPEN_EXISTING, 0, nullptr);
}

// Sends one request. On success out is cut to the byte count the layer returned, so a size printed
// later is the layer's and not the buffer's; on failure out keeps its size.
bool Control(win32::HANDLE disk, win32::DWORD code, Block* in, std::vector<std::uint8_t>& out) {
  win32::DWORD returned = 0;
  const bool ok = win32::DeviceIoControl(disk, code, in, in == nullptr ? 0 : static_cast<win32::DWORD>(in->size()),
                                         out.data(), static_cast<win32::DWORD>(out.size()), &returned, nullptr) != 0;
  if (ok) out.resize(returned);
  return ok;
}

std::string Hex(std::uint8_t value) {
  char text[3];
  std::snprintf(text, sizeof(text), "%02x", value);
  return text;
}

void ProbeDrive(int drive) {
  const auto say = [drive](const std::string& what) { std::printf("drive %d %s\n", drive, what.c_str()); };
  const win32::HANDLE disk = Open(drive, win32::GENERIC_READ | win32::GENERIC_WRITE);
  // A drive that does not open still prints its line, and there is no handle to close.
  if (disk == win32::InvalidHandleValue()) return say("open " + Failure());

  // The version answer takes 24 bytes, with the device map in byte 3 and the capabilities starting
  // at byte 4.
  std::vector<std::uint8_t> version(24);
  if (!Control(disk, win32::SMART_GET_VERSION, nullptr, version)) {
    say("version " + Failure());
  } else {
    say("version map " + Hex(version[3]) + " capabilities " + Hex(version[4]));
    Block status = SmartBlock(0xDA);
    std::vector<std::uint8_t> registers(24);
    // The returned registers follow a 16-byte header: cylinder low is at 16 + 3 = 19, cylinder
    // high at 20 and status at 16 + 6 = 22.
    say(Control(disk, win32::SMART_SEND_DRIVE_COMMAND, &status, registers)
            ? "status lba mid/high " + Hex(registers[19]) + Hex(registers[20]) + " status " + Hex(registers[22])
            : "status " + Failure());
    Block readData = SmartBlock(0xD0, 1);
    // Room for the 16-byte header and one sector of 512 bytes.
    std::vector<std::uint8_t> data(528);
    if (Control(disk, win32::SMART_RCV_DRIVE_DATA, &readData, data)) {
      // The last byte of the SMART data makes its 512 bytes add up to a multiple of 256. The
      // header is not part of that sum, so it is skipped.
      const unsigned sum = std::accumulate(data.begin() + 16, data.end(), 0u);
      say("read data " + std::to_string(data.size()) + " bytes, checksum " + (sum % 256 == 0 ? "right" : "wrong"));
    } else {
      say("read data " + Failure());
    }
    // A disk that is no packet device aborts the packet device's identify.
    Block packetIdentify = SmartBlock(0, 1, 0xA1);
    std::vector<std::uint8_t> packetData(528);
    say(Control(disk, win32::SMART_RCV_DRIVE_DATA, &packetIdentify, packetData) ? "packet identify ran"
                                                                                : "packet identify " + Failure());
    Block offline = SmartBlock(0xD4, 0);
    // Room for the header alone, as this request brings no data back.
    std::vector<std::uint8_t> answer(16);
    say(Control(disk, win32::SMART_SEND_DRIVE_COMMAND, &offline, answer) ? "off-line test ran"
                                                                         : "off-line test " + Failure());
  }
  win32::CloseHandle(disk);

  const win32::HANDLE readOnly = Open(drive, win32::GENERIC_READ);
  if (readOnly == win32::InvalidHandleValue()) return say("read-only open " + Failure());
  // 0xEC is the ordinary ATA identify command, so a failure here points to the handle's missing
  // write access and not to the command.
  Block identify = SmartBlock(0, 1, 0xEC);
  std::vector<std::uint8_t> data(528);
  say(Control(readOnly, win32::SMART_RCV_DRIVE_DATA, &identify, data) ? "read-only identify ran"
                                                                      : "read-only identify " + Failure());
  win32::CloseHandle(readOnly);
}

}  // namespace

int main() {
  // Numbers without a disk are tried as well, so their failed opens belong to the compared output.
  for (int drive = 0; drive <= 9; ++drive) ProbeDrive(drive);
  const win32::HANDLE vsd = win32::CreateFileA("\\\\.\\SMARTVSD", 0, 0, nullptr, win32::CREATE_NEW, 0, nullptr);
  // The string from Failure() lives until the whole printf statement ends, so its c_str() stays
  // valid while it is printed.
  std::printf("SMARTVSD %s\n", vsd == win32::InvalidHandleValue() ? Failure().c_str() : "opened");
  return 0;
}
