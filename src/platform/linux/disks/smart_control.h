#pragma once
// The disk driver's SMART control codes, answered in the layouts of the
// Windows SMART interface: GETVERSIONINPARAMS for SMART_GET_VERSION,
// SENDCMDINPARAMS in and SENDCMDOUTPARAMS out for SMART_SEND_DRIVE_COMMAND
// and SMART_RCV_DRIVE_DATA. The version probe sends the device nothing;
// each command code becomes one ATA command.

#include <cstdint>
#include <span>

#include "disk_commands.h"
#include "kernel32.h"
#include "smart_interface.h"

namespace linux_disk {

struct ControlAnswer {
  bool succeeded = false;
  // The Windows error code of a failed call, as the disk driver gives it,
  // made here from how the command ended; and the errno behind it where
  // the system gave one.
  win32::DWORD error = 0;
  win32::DWORD bytesReturned = 0;
  int systemError = 0;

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
