#pragma once
// The ATA commands that may reach a disk through this layer: those that read
// the drive's identity or its SMART state, and switch SMART on or off.
// Nothing else passes, so nothing sent through the layer can write, erase,
// lock or reconfigure a drive.

#include "ata_registers.h"

namespace linux_disk {

enum class AllowedCommand {
  Refused,
  NonData,                    // SMART ENABLE / DISABLE OPERATIONS
  NonDataReturningRegisters,  // SMART RETURN STATUS: the answer is in the registers
  DataIn,                     // one 512-byte sector from the device
};

// Decides from the command register, the SMART subcommand (features) and the
// count register, the length of a log read.
AllowedCommand ClassifyAtaCommand(const AtaTaskFile& registers);

}  // namespace linux_disk
