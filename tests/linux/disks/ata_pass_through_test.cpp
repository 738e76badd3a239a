#include "ata_pass_through.h"

#include <gtest/gtest.h>

#include <vector>

namespace linux_disk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The registers of SMART ENABLE OPERATIONS and IDENTIFY DEVICE as the drive
// query sends them (ATA SMART signature 4Fh/C2h in the LBA mid/high bytes).
constexpr AtaTaskFile kSmartEnable{0xD8, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0};
constexpr AtaTaskFile kIdentify{0x00, 1, 1, 0x00, 0x00, 0xA0, 0xEC};

TEST(AtaPassThroughCdb, PassThrough16NonDataCommandAsksForItsRegisters) {
  const Cdb16 cdb = BuildAtaPassThrough16({kSmartEnable, AtaProtocol::NonData, true});
  EXPECT_EQ(Bytes(cdb.begin(), cdb.end()),
            (Bytes{0x85, 0x06, 0x20, 0, 0xD8, 0, 0x01, 0, 0x01, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}));
}

TEST(AtaPassThroughCdb, PassThrough16PioDataInTakesOneBlockFromTheCountRegister) {
  const Cdb16 cdb = BuildAtaPassThrough16({kIdentify, AtaProtocol::PioDataIn, false});
  EXPECT_EQ(Bytes(cdb.begin(), cdb.end()),
            (Bytes{0x85, 0x08, 0x0E, 0, 0x00, 0, 0x01, 0, 0x01, 0, 0x00, 0, 0x00, 0xA0, 0xEC, 0}));
}

TEST(AtaPassThroughCdb, PassThrough12CarriesTheSameRegisters) {
  const Cdb12 nonData = BuildAtaPassThrough12({kSmartEnable, AtaProtocol::NonData, true});
  EXPECT_EQ(Bytes(nonData.begin(), nonData.end()),
            (Bytes{0xA1, 0x06, 0x20, 0xD8, 0x01, 0x01, 0x4F, 0xC2, 0xA0, 0xB0, 0, 0}));
  const Cdb12 dataIn = BuildAtaPassThrough12({kIdentify, AtaProtocol::PioDataIn, false});
  EXPECT_EQ(Bytes(dataIn.begin(), dataIn.end()),
            (Bytes{0xA1, 0x08, 0x0E, 0x00, 0x01, 0x01, 0x00, 0x00, 0xA0, 0xEC, 0, 0}));
}

}  // namespace
}  // namespace linux_disk
