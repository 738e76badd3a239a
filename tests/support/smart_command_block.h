#pragma once
// Command blocks for the requests the drive query never makes (SMART
// status, data and logs, refused commands), for the disk layer's unit tests
// and for the layer probe that sends them to the test VM's disks.

#include <cstdint>

#include "ata_commands.h"
#include "smart_requests.h"

// A SENDCMDINPARAMS block for drive 0 with the SMART signature in the
// cylinder registers and the master device selected.
inline drive_identification::CommandBlock SmartCommandBlock(std::uint8_t features, std::uint8_t count = 0,
                                                            std::uint8_t command = ata::kSmart) {
  return drive_identification::BuildCommandBlock(0,
                                                 win32::IDEREGS{.bFeaturesReg = features,
                                                                .bSectorCountReg = count,
                                                                .bSectorNumberReg = 0,
                                                                .bCylLowReg = ata::kSmartSignatureLow,
                                                                .bCylHighReg = ata::kSmartSignatureHigh,
                                                                .bDriveHeadReg = 0xA0,
                                                                .bCommandReg = command,
                                                                .bReserved = 0},
                                                 0);
}
