// How an ATA PASS-THROUGH command's SG_IO ends, read through the one
// completion reader: the verdict from the call's errno, the host's and the
// midlayer's status, the SCSI status and the sense of either format; how
// the ATA command ended, and the registers SAT returns in the sense.

#include "scsi_completion.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "qemu_answers.h"

namespace linux_disk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace qemu;

// The whole ScsiResult is compared, so a row checks the fields it does not name as well: for
// ENOTTY and EINVAL the error must stay at its default, because a request the kernel does not take
// counts as a refusal and not as a failure. The other errnos pass through unchanged, so that a
// caller can still tell a timeout from missing rights.
TEST(ScsiCompletion, AFailedCallIsAnIllegalRequestOrAFailureWithItsErrno) {
  struct Case {
    const char* name;
    int callErrno;
    ScsiResult result;
  };
  const Case cases[] = {
      {"no SG_IO on this device (NVMe, virtio)", ENOTTY, {.verdict = ScsiVerdict::IllegalRequest}},
      {"a CDB the host does not take", EINVAL, {.verdict = ScsiVerdict::IllegalRequest}},
      {"timed out", ETIMEDOUT, {.verdict = ScsiVerdict::Failed, .error = ETIMEDOUT}},
      {"no rights", EPERM, {.verdict = ScsiVerdict::Failed, .error = EPERM}},
      {"no rights to the node", EACCES, {.verdict = ScsiVerdict::Failed, .error = EACCES}},
      {"the device went away", ENODEV, {.verdict = ScsiVerdict::Failed, .error = ENODEV}},
      {"an I/O error", EIO, {.verdict = ScsiVerdict::Failed, .error = EIO}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadCompletion({.callErrno = c.callErrno}), c.result) << c.name;
}

TEST(ScsiCompletion, ReadsTheVerdictAndHowTheAtaCommandEndedFromStatusAndSense) {
  constexpr ScsiVerdict kTaken = ScsiVerdict::Taken;
  // The verdict and the end of the ATA command are separate answers: a target may take the
  // pass-through (Taken) while the device behind it aborts the command (DeviceError). A row's
  // error is an errno and is nonzero only where the verdict is Failed.
  struct Case {
    const char* name;
    std::uint8_t scsiStatus;
    std::uint16_t hostStatus;
    std::uint16_t driverStatus;
    Bytes sense;
    std::int32_t residual;
    ScsiVerdict verdict;
    AtaEnd ata;
    std::optional<AtaResultRegisters> registers;
    int error;  // of a failure
  };
  // The registers are listed as error, count, LBA low, mid, high, device, status. In
  // kErrorDescriptorSense they come from bytes 11, 13, 15, 17, 19, 20 and 21, giving 04 01 01 00
  // 00 A0 51; in kValidFixedSense error, status, device and count are bytes 3 to 6 and the LBA
  // bytes 9 to 11. The status then decides the end: 50h is Completed, 51h has ERR set and is
  // DeviceError, D0h has BSY set and is Unknown. A nonzero residual rules out Completed even when
  // the status is 50h.
  const std::vector<Case> cases = {
      {"GOOD without sense: done, registers kept back", 0x00, 0, 0, {}, 0, kTaken, AtaEnd::Completed, {}, 0},
      {"GOOD but part of the sector missing", 0x00, 0, 0, {}, 12, ScsiVerdict::Failed, AtaEnd::Unknown, {}, EIO},
      {"registers asked for, status DRDY|DSC", 0x02, 0, 0x08, kSmartStatusDescriptorSense, 0, kTaken, AtaEnd::Completed,
       AtaResultRegisters{0x00, 0x00, 0x01, 0x4F, 0xC2, 0xA0, 0x50}, 0},
      {"the same, part of the data missing", 0x02, 0, 0x08, kSmartStatusDescriptorSense, 4, kTaken, AtaEnd::Unknown,
       AtaResultRegisters{0x00, 0x00, 0x01, 0x4F, 0xC2, 0xA0, 0x50}, 0},
      {"fixed sense with valid pass-through information", 0x02, 0, 0x08, kValidFixedSense, 0, kTaken, AtaEnd::Completed,
       AtaResultRegisters{0x00, 0x01, 0x01, 0xF4, 0x2C, 0xA0, 0x50}, 0},
      {"aborted, fixed sense without valid information",
       0x02,
       0,
       0x08,
       kAbortedFixedSense,
       0,
       kTaken,
       AtaEnd::DeviceError,
       {},
       0},
      {"ERR in the status of an aborted command", 0x02, 0, 0x08, kErrorDescriptorSense, 0, kTaken, AtaEnd::DeviceError,
       AtaResultRegisters{0x04, 0x01, 0x01, 0x00, 0x00, 0xA0, 0x51}, 0},
      {"becoming ready", 0x02, 0, 0x08, kNotReadyDescriptorSense, 0, kTaken, AtaEnd::DeviceError, {}, 0},
      {"BSY left set", 0x02, 0, 0x08, kBusyDescriptorSense, 0, kTaken, AtaEnd::Unknown,
       AtaResultRegisters{0, 0, 0, 0, 0, 0xA0, 0xD0}, 0},
      {"recovered error without registers",
       0x02,
       0,
       0x08,
       kNoRegistersRecoveredSense,
       0,
       kTaken,
       AtaEnd::Unknown,
       {},
       0},
      {"invalid operation code, fixed",
       0x02,
       0,
       0x08,
       kInvalidOpcodeFixedSense,
       0,
       ScsiVerdict::IllegalRequest,
       AtaEnd::Unknown,
       {},
       0},
      {"invalid operation code, descriptor",
       0x02,
       0,
       0x08,
       kInvalidOpcodeDescriptorSense,
       0,
       ScsiVerdict::IllegalRequest,
       AtaEnd::Unknown,
       {},
       0},
      {"invalid field in CDB, fixed",
       0x02,
       0,
       0x08,
       kInvalidFieldFixedSense,
       0,
       ScsiVerdict::IllegalRequest,
       AtaEnd::Unknown,
       {},
       0},
      {"invalid field in CDB, descriptor",
       0x02,
       0,
       0x08,
       kInvalidFieldDescriptorSense,
       0,
       ScsiVerdict::IllegalRequest,
       AtaEnd::Unknown,
       {},
       0},
      // The device's own refusal of the command carries its registers.
      {"invalid field in CDB with the device's registers",
       0x02,
       0,
       0x08,
       {0x72, 0x05, 0x24, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x09, 0x0C, 0x00,
        0x04, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xA0, 0x51},
       0,
       kTaken,
       AtaEnd::DeviceError,
       AtaResultRegisters{0x04, 0x01, 0x01, 0x00, 0x00, 0xA0, 0x51},
       0},
      {"unit attention after a reset",
       0x02,
       0,
       0x08,
       kUnitAttentionFixedSense,
       0,
       ScsiVerdict::UnitAttention,
       AtaEnd::Unknown,
       {},
       0},
      {"fixed sense that stops before the ASC",
       0x02,
       0,
       0x08,
       {0x70, 0x00, 0x0B},
       0,
       kTaken,
       AtaEnd::DeviceError,
       {},
       0},
      {"sense in no known format",
       0x02,
       0,
       0x08,
       {0x7F, 0x00, 0x05, 0x00},
       0,
       ScsiVerdict::Failed,
       AtaEnd::Unknown,
       {},
       EIO},
      {"descriptor sense too short for its key",
       0x02,
       0,
       0x08,
       {0x72, 0x05, 0x20},
       0,
       ScsiVerdict::Failed,
       AtaEnd::Unknown,
       {},
       EIO},
      {"CHECK CONDITION without sense", 0x02, 0, 0x08, {}, 0, ScsiVerdict::Failed, AtaEnd::Unknown, {}, EIO},
      {"SCSI BUSY", 0x08, 0, 0, {}, 0, ScsiVerdict::Failed, AtaEnd::Unknown, {}, EIO},
      {"host timed out", 0x00, 0x03, 0, {}, 0, ScsiVerdict::Failed, AtaEnd::Unknown, {}, ETIMEDOUT},
      {"midlayer timed out", 0x00, 0, 0x06, {}, 0, ScsiVerdict::Failed, AtaEnd::Unknown, {}, ETIMEDOUT},
      {"host reset the bus", 0x00, 0x08, 0, {}, 0, ScsiVerdict::Failed, AtaEnd::Unknown, {}, EIO},
      {"midlayer error", 0x00, 0, 0x04, {}, 0, ScsiVerdict::Failed, AtaEnd::Unknown, {}, EIO},
  };
  // Each field has its own expectation, so a mismatch shows which part of the reading went wrong.
  // The sense code in the result is not looked at here; the next test covers it.
  for (const Case& c : cases) {
    const ScsiResult result = ReadCompletion({c.scsiStatus, c.hostStatus, c.driverStatus, c.sense, c.residual});
    EXPECT_EQ(result.verdict, c.verdict) << c.name;
    EXPECT_EQ(result.ata, c.ata) << c.name;
    EXPECT_EQ(result.registers, c.registers) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
  }
}

// The two formats keep the same three values in different places: fixed sense has the key in byte
// 2 and the code and qualifier in bytes 12 and 13, descriptor sense has them in bytes 1, 2 and 3.
// So 72 02 04 01 reads as 02/04/01.
TEST(ScsiCompletion, KeepsTheSenseCodeOfEitherFormat) {
  EXPECT_EQ(ReadCompletion({0x02, 0, 0x08, kUnitAttentionFixedSense, 0}).sense, (SenseCode{0x06, 0x29, 0x00}));
  EXPECT_EQ(ReadCompletion({0x02, 0, 0x08, kNotReadyDescriptorSense, 0}).sense, (SenseCode{0x02, 0x04, 0x01}));
  const Bytes shortFixed = {0x70, 0x00, 0x0B};
  // Three bytes reach the key 0Bh but not byte 12, so the code and qualifier are given as 0 and
  // the key is still kept.
  EXPECT_EQ(ReadCompletion({0x02, 0, 0x08, shortFixed, 0}).sense, (SenseCode{0x0B, 0, 0}));
}

TEST(AtaRegistersFromSense, IgnoresDescriptorsOtherThanAtaStatusReturnAndStopsAtTheSenseLength) {
  // An information descriptor (00h) first, then the ATA Status Return.
  Bytes sense = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x1A, 0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The header takes 8 bytes and the first descriptor 2 + 0Ah = 12, so this one starts at byte 20.
  // The additional length 1Ah is 26, the 12 bytes of the first and the 14 of this one. The values
  // 05h to 08h all differ, so two registers read in the wrong order would show.
  sense.insert(sense.end(), {0x09, 0x0C, 0x00, 0x00, 0x00, 0x05, 0x00, 0x06, 0x00, 0x07, 0x00, 0x08, 0xA0, 0x50});
  EXPECT_EQ(AtaRegistersFromSense(sense), (AtaResultRegisters{0x00, 0x05, 0x06, 0x07, 0x08, 0xA0, 0x50}));

  // The additional length says the descriptor is not all there.
  Bytes truncated = sense;
  // 14h is 20: the 12 bytes of the first descriptor and only 8 of the second's 14. The rest is
  // still in the buffer, so the reader has to stop at the stated length and not at the end of the
  // span.
  truncated[7] = 0x14;
  EXPECT_EQ(AtaRegistersFromSense(truncated), std::nullopt);
  // The reverse case: the header still promises 26 more bytes, but the span ends just where the
  // second descriptor would begin.
  EXPECT_EQ(AtaRegistersFromSense(std::span(sense).first(20)), std::nullopt);
}

TEST(AtaRegistersFromSense, ShortOrUnknownSenseGivesNoRegisters) {
  EXPECT_EQ(AtaRegistersFromSense(Bytes{}), std::nullopt);
  EXPECT_EQ(AtaRegistersFromSense(Bytes{0x72, 0x01, 0x00}), std::nullopt);
  // The cut keeps every register byte (3 to 6 and 9 to 11) and loses byte 13, the qualifier 1Dh
  // that marks the sense as carrying ATA information. Without it the bytes must not be taken for
  // registers.
  EXPECT_EQ(AtaRegistersFromSense(Bytes(kValidFixedSense.begin(), kValidFixedSense.begin() + 13)), std::nullopt);
  EXPECT_EQ(AtaRegistersFromSense(Bytes{0x7F, 0x01, 0x00, 0x1D, 0, 0, 0, 0}), std::nullopt);
}

}  // namespace
}  // namespace linux_disk
