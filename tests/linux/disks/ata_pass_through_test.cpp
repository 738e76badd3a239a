#include "ata_pass_through.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "qemu_answers.h"

namespace linux_disk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The registers of SMART ENABLE OPERATIONS and IDENTIFY DEVICE as the drive
// query sends them (ATA SMART signature 4Fh/C2h in the LBA mid/high bytes).
constexpr AtaTaskFile kSmartEnable{0xD8, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0};
constexpr AtaTaskFile kIdentify{0x00, 1, 1, 0x00, 0x00, 0xA0, 0xEC};

TEST(AtaPassThroughCdb, SixteenByteNonDataCommandAsksForItsRegisters) {
  const Cdb16 cdb = BuildAtaPassThrough16({kSmartEnable, AtaProtocol::NonData, true});
  EXPECT_EQ(Bytes(cdb.begin(), cdb.end()),
            (Bytes{0x85, 0x06, 0x20, 0, 0xD8, 0, 0x01, 0, 0x01, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}));
}

TEST(AtaPassThroughCdb, SixteenBytePioDataInTakesOneBlockFromTheCountRegister) {
  const Cdb16 cdb = BuildAtaPassThrough16({kIdentify, AtaProtocol::PioDataIn, false});
  EXPECT_EQ(Bytes(cdb.begin(), cdb.end()),
            (Bytes{0x85, 0x08, 0x0E, 0, 0x00, 0, 0x01, 0, 0x01, 0, 0x00, 0, 0x00, 0xA0, 0xEC, 0}));
}

TEST(AtaPassThroughCdb, TwelveByteFormCarriesTheSameRegisters) {
  const Cdb12 nonData = BuildAtaPassThrough12({kSmartEnable, AtaProtocol::NonData, true});
  EXPECT_EQ(Bytes(nonData.begin(), nonData.end()),
            (Bytes{0xA1, 0x06, 0x20, 0xD8, 0x01, 0x01, 0x4F, 0xC2, 0xA0, 0xB0, 0, 0}));
  const Cdb12 dataIn = BuildAtaPassThrough12({kIdentify, AtaProtocol::PioDataIn, false});
  EXPECT_EQ(Bytes(dataIn.begin(), dataIn.end()),
            (Bytes{0xA1, 0x08, 0x0E, 0x00, 0x01, 0x01, 0x00, 0x00, 0xA0, 0xEC, 0, 0}));
}

using namespace qemu;

struct DecodeCase {
  const char* name;
  std::uint8_t scsiStatus;
  std::uint16_t driverStatus;
  Bytes sense;
  std::int32_t residual;
  AtaEnd ata;
  bool refused;  // the target takes no ATA PASS-THROUGH of this form
  std::optional<AtaResultRegisters> registers;
};

TEST(AtaPassThroughDecode, ReadsHowTheAtaCommandEndedFromStatusAndSense) {
  const std::vector<DecodeCase> cases = {
      {"GOOD without sense: done, registers kept back", 0x00, 0, {}, 0, AtaEnd::Completed, false, {}},
      {"registers asked for, status DRDY|DSC", 0x02, 0x08, kSmartStatusDescriptorSense, 0, AtaEnd::Completed, false,
       AtaResultRegisters{0x00, 0x00, 0x01, 0x4F, 0xC2, 0xA0, 0x50}},
      {"fixed sense with valid pass-through information", 0x02, 0x08, kValidFixedSense, 0, AtaEnd::Completed, false,
       AtaResultRegisters{0x00, 0x01, 0x01, 0xF4, 0x2C, 0xA0, 0x50}},
      {"aborted, fixed sense without valid information",
       0x02,
       0x08,
       kAbortedFixedSense,
       0,
       AtaEnd::DeviceError,
       false,
       {}},
      {"ERR in the status of an aborted command", 0x02, 0x08, kErrorDescriptorSense, 0, AtaEnd::DeviceError, false,
       AtaResultRegisters{0x04, 0x01, 0x01, 0x00, 0x00, 0xA0, 0x51}},
      {"becoming ready", 0x02, 0x08, kNotReadyDescriptorSense, 0, AtaEnd::DeviceError, false, {}},
      {"invalid operation code: no ATA PASS-THROUGH",
       0x02,
       0x08,
       kInvalidOpcodeFixedSense,
       0,
       AtaEnd::Unknown,
       true,
       {}},
      {"invalid field in CDB", 0x02, 0x08, kInvalidFieldDescriptorSense, 0, AtaEnd::Unknown, true, {}},
      {"unit attention after a reset", 0x02, 0x08, kUnitAttentionFixedSense, 0, AtaEnd::Unknown, false, {}},
      {"BSY left set", 0x02, 0x08, kBusyDescriptorSense, 0, AtaEnd::Unknown, false,
       AtaResultRegisters{0, 0, 0, 0, 0, 0xA0, 0xD0}},
      {"recovered error without registers", 0x02, 0x08, kNoRegistersRecoveredSense, 0, AtaEnd::Unknown, false, {}},
      {"CHECK CONDITION without sense", 0x02, 0x08, {}, 0, AtaEnd::Unknown, false, {}},
      {"SCSI BUSY", 0x08, 0, {}, 0, AtaEnd::Unknown, false, {}},
      {"midlayer timed out", 0x00, 0x06, {}, 0, AtaEnd::Unknown, false, {}},
      {"GOOD but part of the sector missing", 0x00, 0, {}, 12, AtaEnd::Unknown, false, {}},
  };
  for (const DecodeCase& c : cases) {
    const PassThroughResult result = DecodePassThrough({c.scsiStatus, 0, c.driverStatus, c.sense, c.residual});
    EXPECT_EQ(result.ata, c.ata) << c.name;
    EXPECT_EQ(RefusesPassThrough(result), c.refused) << c.name;
    EXPECT_EQ(result.registers, c.registers) << c.name;
  }
}

TEST(AtaPassThroughDecode, ABlockDeviceWithoutSgIoTakesNoPassThrough) {
  EXPECT_TRUE(RefusesPassThrough(DecodePassThrough({.callErrno = ENOTTY})));
  EXPECT_FALSE(RefusesPassThrough(DecodePassThrough({.callErrno = EPERM})));
}

TEST(AtaPassThroughDecode, IgnoresDescriptorsOtherThanAtaStatusReturnAndStopsAtTheSenseLength) {
  // An information descriptor (00h) first, then the ATA Status Return.
  Bytes sense = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x1A, 0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  sense.insert(sense.end(), {0x09, 0x0C, 0x00, 0x00, 0x00, 0x05, 0x00, 0x06, 0x00, 0x07, 0x00, 0x08, 0xA0, 0x50});
  EXPECT_EQ(AtaRegistersFromSense(sense), (AtaResultRegisters{0x00, 0x05, 0x06, 0x07, 0x08, 0xA0, 0x50}));

  // The additional length says the descriptor is not all there.
  Bytes truncated = sense;
  truncated[7] = 0x14;
  EXPECT_EQ(AtaRegistersFromSense(truncated), std::nullopt);
  EXPECT_EQ(AtaRegistersFromSense(std::span(sense).first(20)), std::nullopt);
}

TEST(AtaPassThroughDecode, ShortOrUnknownSenseGivesNoRegisters) {
  EXPECT_EQ(AtaRegistersFromSense(Bytes{}), std::nullopt);
  EXPECT_EQ(AtaRegistersFromSense(Bytes{0x72, 0x01, 0x00}), std::nullopt);
  EXPECT_EQ(AtaRegistersFromSense(Bytes(kValidFixedSense.begin(), kValidFixedSense.begin() + 13)), std::nullopt);
  EXPECT_EQ(AtaRegistersFromSense(Bytes{0x7F, 0x01, 0x00, 0x1D, 0, 0, 0, 0}), std::nullopt);
}

}  // namespace
}  // namespace linux_disk
