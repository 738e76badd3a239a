#pragma once
// What the disks of the test VM answered (Linux 6.1 under QEMU: libata's
// SATL on PIIX IDE and AHCI, virtio-scsi and usb-storage targets), and, where
// QEMU gave no such answer, the bytes as SAT lays them out: one set of
// answers for every decoder's test.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ata_information.h"

namespace linux_disk::qemu {

using Bytes = std::vector<std::uint8_t>;

// Sense data of ATA PASS-THROUGH.
// SMART RETURN STATUS with CK_COND: an ATA Status Return descriptor with
// LBA mid/high 4Fh/C2h and the status DRDY|DSC.
inline const Bytes kSmartStatusDescriptorSense = {0x72, 0x01, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x0E, 0x09, 0x0C, 0x00,
                                                  0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x4F, 0x00, 0xC2, 0xA0, 0x50};
// A command the device aborted, in fixed format without valid information.
inline const Bytes kAbortedFixedSense = {0x70, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x04,
                                         0x41, 0xA0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
// An aborted command with ERR in its status, in descriptor format.
inline const Bytes kErrorDescriptorSense = {0x72, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x09, 0x0C, 0x00,
                                            0x04, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xA0, 0x51};
// Fixed format with valid ATA pass-through information (SAT-4 12.2.2.7).
inline const Bytes kValidFixedSense = {0xF0, 0x00, 0x01, 0x00, 0x50, 0xA0, 0x01, 0x0A, 0x00,
                                       0x01, 0xF4, 0x2C, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x00};
inline const Bytes kBusyDescriptorSense = {0x72, 0x01, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x0E, 0x09, 0x0C, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xD0};
inline const Bytes kNoRegistersRecoveredSense = {0x72, 0x01, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x00};

// Refusals and conditions any command may meet.
// ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE.
inline const Bytes kInvalidOpcodeFixedSense = {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                                               0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00};
inline const Bytes kInvalidOpcodeDescriptorSense = {0x72, 0x05, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00};
// ILLEGAL REQUEST, INVALID FIELD IN CDB: virtio-scsi and usb-storage
// refusing the ATA Information page.
inline const Bytes kInvalidFieldFixedSense = {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                                              0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00};
inline const Bytes kInvalidFieldDescriptorSense = {0x72, 0x05, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00};
// UNIT ATTENTION, POWER ON, RESET, OR BUS DEVICE RESET OCCURRED.
inline const Bytes kUnitAttentionFixedSense = {0x70, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                                               0x00, 0x00, 0x00, 0x29, 0x00, 0x00, 0x00, 0x00, 0x00};
// NOT READY, LOGICAL UNIT IS IN PROCESS OF BECOMING READY.
inline const Bytes kNotReadyDescriptorSense = {0x72, 0x02, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00};

// The ATA Information page as libata builds it: SATL "linux libata", the
// device's signature from byte 36, the command that read the identify data
// at byte 56 and the data from byte 60, word 82 saying whether SMART is
// supported (and the security mode feature set, always).
inline AtaInformationPage LibataAtaInformationPage(std::uint8_t commandCode = 0xEC, bool smartSupported = true) {
  AtaInformationPage page{};
  const std::string satl = "linux   libata          ";
  page[1] = 0x89;
  page[2] = 0x02;
  page[3] = 0x38;
  std::copy(satl.begin(), satl.end(), page.begin() + 8);
  page[36] = 0x34;
  page[56] = commandCode;
  page[60 + 164] = smartSupported ? 0x21 : 0x20;
  return page;
}

}  // namespace linux_disk::qemu
