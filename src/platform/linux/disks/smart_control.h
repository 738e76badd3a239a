#pragma once
// The disk driver's SMART control codes, answered in the layouts of the
// Windows SMART interface: GETVERSIONINPARAMS for SMART_GET_VERSION,
// SENDCMDINPARAMS in and SENDCMDOUTPARAMS out for SMART_SEND_DRIVE_COMMAND
// and SMART_RCV_DRIVE_DATA. The version probe is answered, as the Windows
// driver answers it, from what is already known of the device: the identify
// data libata keeps, or else the ATA Information page a SCSI / ATA
// Translation layer builds from its own. Only where a target offers neither
// does it cost the device an IDENTIFY (or two, for a packet device). Each of
// the two command codes becomes one ATA command.

#include <cstdint>
#include <span>

#include "ata_information.h"
#include "ata_pass_through.h"
#include "kernel32.h"
#include "smart_interface.h"

namespace linux_disk {

// What the control codes ask of the open disk.
class DiskCommands {
 public:
  virtual ~DiskCommands() = default;
  // Sends one ATA command. dataIn is the sector a data-in command fills,
  // and empty for a non-data command.
  virtual PassThroughResult ExecuteAta(const AtaCommand& command, std::span<std::uint8_t> dataIn) = 0;
  // Asks the target for its ATA Information page: the page is there when
  // the INQUIRY ends with GOOD.
  virtual ScsiResult ReadAtaInformation(AtaInformationPage& page) = 0;
  // The identify data the kernel's ATA layer keeps for the device, where it
  // keeps any; nothing is sent to the device for it.
  virtual bool ReadKeptIdentify(std::span<std::uint8_t, ata::kSectorSize> identify) = 0;
};

struct ControlAnswer {
  bool succeeded = false;
  // The Windows error code of a failed call, as the disk driver gives it:
  // made here, from how the command ended, and nowhere else.
  win32::DWORD error = 0;
  win32::DWORD bytesReturned = 0;

  friend bool operator==(const ControlAnswer&, const ControlAnswer&) = default;
};

// The ATA command a SENDCMDINPARAMS block asks for, read from its IDEREGS.
AtaTaskFile RegistersFromCommandBlock(std::span<const std::uint8_t, win32::kCommandBlockSize> block);

// Answers one control code. The output is written only when the call
// succeeds, and only after the whole input has been read, so the two may be
// the same buffer. Commands the whitelist refuses never reach the disk.
ControlAnswer AnswerSmartControl(win32::DWORD code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                 DiskCommands& disk);

}  // namespace linux_disk
