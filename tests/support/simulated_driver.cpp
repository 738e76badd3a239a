#include "simulated_driver.h"

#include <algorithm>
#include <cstring>

namespace simulated {

using drive_identification::IdentifyAnswer;

namespace {

constexpr char kPhysicalDrivePrefix[] = "\\\\.\\PhysicalDrive";
constexpr char kSmartVsdPath[] = "\\\\.\\SMARTVSD";

// Accepts the prefix followed by a plain decimal number only: PhysicalDrive12 gives 12, while no
// digits, "1x" or "01" give nullopt, and such a path then fails to open as not found.
std::optional<int> PhysicalDriveNumber(const std::string& path) {
  const std::string prefix = kPhysicalDrivePrefix;
  if (path.rfind(prefix, 0) != 0 || path.size() == prefix.size()) return std::nullopt;
  const std::string digits = path.substr(prefix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  return std::stoi(digits);
}

// Writes exactly length characters, padding a short text and cutting a long one. i ^ 1 swaps each
// pair, so "ABC" in a field of four is stored as B, A, space, C. The length must be even, or the
// last character would land one byte past the field.
void PutAtaText(IdentifyAnswer& answer, std::size_t blockOffset, std::size_t length, const std::string& text) {
  for (std::size_t i = 0; i < length; ++i) {
    const char ch = i < text.size() ? text[i] : ' ';
    // The first character of each word sits in its high byte.
    answer[win32::kAnswerHeaderSize + blockOffset + (i ^ 1)] = static_cast<std::uint8_t>(ch);
  }
}

}  // namespace

// Built on first use and kept until the process ends, so drives, calls and open handles pass from
// one test to the next unless Reset is called.
Driver& TheDriver() {
  static Driver driver;
  return driver;
}

void Driver::Reset() { *this = Driver{}; }

std::vector<Call> Driver::CallsTo(const std::string& function) const {
  std::vector<Call> matching;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(matching),
               [&](const Call& call) { return call.function == function; });
  return matching;
}

win32::BOOL Driver::GetVersionExA(win32::OSVERSIONINFOA* info) {
  Call call;
  call.function = "GetVersionExA";
  call.versionInfoSize = info->dwOSVersionInfoSize;
  call.result = version_.result;
  // On failure the caller's structure stays as it was handed over.
  if (version_.result != 0) {
    info->dwMajorVersion = version_.major;
    info->dwPlatformId = version_.platformId;
  }
  calls_.push_back(call);
  return call.result;
}

win32::HANDLE Driver::CreateFileA(const char* path, win32::DWORD access, win32::DWORD share, void* security,
                                  win32::DWORD disposition, win32::DWORD flags, win32::HANDLE templateFile) {
  Call call;
  call.function = "CreateFileA";
  call.path = path;
  call.access = access;
  call.share = share;
  call.disposition = disposition;
  call.flags = flags;
  call.securityAttributesNull = security == nullptr;
  call.templateNull = templateFile == nullptr;
  call.returnedHandle = win32::InvalidHandleValue();

  OpenDevice device;
  bool opens = false;
  win32::DWORD error = win32::ERROR_FILE_NOT_FOUND;
  if (call.path == kSmartVsdPath) {
    device.smartVsd = true;
    opens = smartVsdPresent_;
  } else if (const auto number = PhysicalDriveNumber(call.path)) {
    device.physicalDrive = *number;
    const auto drive = drives_.find(*number);
    if (drive != drives_.end()) {
      opens = drive->second.failsAt != FailsAt::Open;
      error = drive->second.error;
    }
  }
  if (opens) {
    call.returnedHandle = reinterpret_cast<win32::HANDLE>(nextHandle_);
    nextHandle_ += 0x10;
    open_[call.returnedHandle] = device;
  } else {
    Failed(error);
  }
  calls_.push_back(call);
  return call.returnedHandle;
}

win32::BOOL Driver::DeviceIoControl(win32::HANDLE handle, win32::DWORD code, void* in, win32::DWORD inSize, void* out,
                                    win32::DWORD outSize, win32::DWORD* returned, void* overlapped) {
  Call call;
  call.function = "DeviceIoControl";
  call.handle = handle;
  call.code = code;
  call.inSize = inSize;
  call.outSize = outSize;
  call.inBufferNull = in == nullptr;
  if (in != nullptr) call.in.assign(static_cast<std::uint8_t*>(in), static_cast<std::uint8_t*>(in) + inSize);
  if (out != nullptr) {
    call.outBefore.assign(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + outSize);
  }
  call.bytesReturnedGiven = returned != nullptr;
  call.overlappedNull = overlapped == nullptr;

  const auto device = open_.find(handle);
  call.result =
      device != open_.end() ? Answer(device->second, call, out, returned) : Failed(win32::ERROR_INVALID_HANDLE);
  calls_.push_back(call);
  return call.result;
}

win32::BOOL Driver::CloseHandle(win32::HANDLE handle) {
  Call call;
  call.function = "CloseHandle";
  call.handle = handle;
  call.result = open_.erase(handle) == 1 ? 1 : Failed(win32::ERROR_INVALID_HANDLE);
  calls_.push_back(call);
  return call.result;
}

const Drive* Driver::DriveFor(const OpenDevice& device, const Call& call) const {
  int number = device.physicalDrive;
  if (device.smartVsd) {
    // The single SMART device learns the drive from the command block.
    if (call.in.size() < 13) return nullptr;
    // The drive number follows the 4-byte buffer size and the eight register bytes, 4 + 8 = 12, so
    // a block needs at least 13 bytes.
    number = call.in[12];
  }
  const auto drive = drives_.find(number);
  return drive == drives_.end() ? nullptr : &drive->second;
}

win32::BOOL Driver::Answer(const OpenDevice& device, Call& call, void* out, win32::DWORD* returned) {
  if (call.code == win32::SMART_GET_VERSION) {
    if (device.smartVsd) return smartVsdAnswersVersion_ ? 1 : Failed(win32::ERROR_NOT_SUPPORTED);
    const Drive* drive = DriveFor(device, call);
    if (drive == nullptr) return Failed(win32::ERROR_GEN_FAILURE);
    return drive->failsAt != FailsAt::VersionProbe ? 1 : Failed(drive->error);
  }
  const Drive* drive = DriveFor(device, call);
  if (drive == nullptr) return Failed(win32::ERROR_GEN_FAILURE);
  if (call.code == win32::SMART_SEND_DRIVE_COMMAND) {
    const bool fails = drive->failsAt == FailsAt::Enable || drive->failsAt == FailsAt::VersionProbe;
    return fails ? Failed(drive->error) : 1;
  }
  if (call.code == win32::SMART_RCV_DRIVE_DATA) {
    if (drive->failsAt != FailsAt::Nothing) return Failed(drive->error);
    const std::uint32_t written = std::min<std::uint32_t>(
        {drive->identifyBytesWritten, call.outSize, static_cast<std::uint32_t>(drive->answer.size())});
    if (out != nullptr) std::memcpy(out, drive->answer.data(), written);
    if (returned != nullptr) *returned = written;
    return 1;
  }
  return Failed(win32::ERROR_NOT_SUPPORTED);
}

IdentifyAnswer IdentifyAnswerFor(const std::string& model, const std::string& serial) {
  IdentifyAnswer answer{};
  // Identify data holds the model from word 27 and the serial from word 10, so they start at bytes
  // 54 and 20 of the block. All other bytes stay zero.
  PutAtaText(answer, 54, 40, model);
  PutAtaText(answer, 20, 20, serial);
  return answer;
}

}  // namespace simulated

// The chain's kernel32 calls, routed to the simulated driver.
namespace win32 {

BOOL GetVersionExA(OSVERSIONINFOA* info) { return simulated::TheDriver().GetVersionExA(info); }

HANDLE CreateFileA(const char* path, DWORD access, DWORD share, void* security, DWORD disposition, DWORD flags,
                   HANDLE templateFile) {
  return simulated::TheDriver().CreateFileA(path, access, share, security, disposition, flags, templateFile);
}

BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                     void* overlapped) {
  return simulated::TheDriver().DeviceIoControl(device, code, in, inSize, out, outSize, returned, overlapped);
}

BOOL CloseHandle(HANDLE handle) { return simulated::TheDriver().CloseHandle(handle); }

// Not recorded in Calls(), so asking for the error leaves the call list as it was.
DWORD GetLastError() { return simulated::TheDriver().GetLastError(); }

}  // namespace win32

// The path as given, and the last error's number in words of the driver's own.
drive_identification::CallFailure drive_identification::DescribeLastFailure(const char* path) {
  return {path, "simulated error " + std::to_string(simulated::TheDriver().GetLastError())};
}
