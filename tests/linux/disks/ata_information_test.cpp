#include "ata_information.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace linux_disk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The page as libata returned it under QEMU (Linux 6.1): SATL "linux
// libata", the device's signature from byte 36, the identify command at
// byte 56 and the identify data from byte 60.
AtaInformationPage LibataPage() {
  AtaInformationPage page{};
  const std::string satl = "linux   libata          ";
  page[1] = 0x89;
  page[2] = 0x02;
  page[3] = 0x38;
  std::copy(satl.begin(), satl.end(), page.begin() + 8);
  page[36] = 0x34;
  page[56] = 0xEC;
  page[60 + 164] = 0x21;  // word 82: SMART, security mode
  return page;
}

TEST(AtaInformationInquiry, AsksForTheWholePage) {
  const InquiryCdb cdb = BuildAtaInformationInquiry();
  EXPECT_EQ(Bytes(cdb.begin(), cdb.end()), (Bytes{0x12, 0x01, 0x89, 0x02, 0x3C, 0x00}));
}

TEST(AtaInformationPage, TellsAnAtaDiskFromAPacketDeviceAndSeesSmartSupport) {
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
    std::optional<AtaDeviceFacts> facts;
  };
  const Case cases[] = {
      {"ATA disk with SMART", 0, 0x00, AtaDeviceFacts{false, true}},
      {"ATA disk without SMART", 60 + 164, 0x20, AtaDeviceFacts{false, false}},
      {"packet device", 56, 0xA1, AtaDeviceFacts{true, false}},
      {"no identify data", 56, 0x00, std::nullopt},
      {"another page", 1, 0x80, std::nullopt},
      {"no device at this unit", 0, 0x7F, std::nullopt},
      {"page length not the ATA Information page's", 3, 0x34, std::nullopt},
  };
  for (const Case& c : cases) {
    AtaInformationPage page = LibataPage();
    page[c.at] = c.value;
    EXPECT_EQ(DecodeAtaInformation(page), c.facts) << c.name;
  }
}

TEST(AtaInformationInquiry, ReadsTheOutcomeFromStatusAndSense) {
  // As virtio-scsi and usb-storage disks refuse the page under QEMU.
  const Bytes invalidFieldFixed = {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                                   0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Bytes invalidOpcodeDescriptor = {0x72, 0x05, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Bytes unitAttention = {0x70, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                               0x00, 0x00, 0x00, 0x29, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Bytes notReady = {0x72, 0x02, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00};
  struct Case {
    const char* name;
    std::uint8_t scsiStatus;
    std::uint16_t hostStatus;
    std::uint16_t driverStatus;
    Bytes sense;
    std::int32_t residual;
    PageOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"GOOD, the whole page", 0x00, 0, 0, {}, 0, PageOutcome::Read},
      {"GOOD, part of the page", 0x00, 0, 0, {}, 4, PageOutcome::Failed},
      {"invalid field in CDB", 0x02, 0, 0x08, invalidFieldFixed, 572, PageOutcome::NotOffered},
      {"invalid operation code", 0x02, 0, 0x08, invalidOpcodeDescriptor, 572, PageOutcome::NotOffered},
      {"unit attention", 0x02, 0, 0x08, unitAttention, 572, PageOutcome::UnitAttention},
      {"not ready", 0x02, 0, 0x08, notReady, 572, PageOutcome::Failed},
      {"CHECK CONDITION without sense", 0x02, 0, 0x08, {}, 572, PageOutcome::Failed},
      {"SCSI BUSY", 0x08, 0, 0, {}, 572, PageOutcome::Failed},
      {"host timed out", 0x00, 0x03, 0, {}, 572, PageOutcome::TimedOut},
      {"midlayer timed out", 0x00, 0, 0x06, {}, 572, PageOutcome::TimedOut},
      {"host reset the bus", 0x00, 0x08, 0, {}, 572, PageOutcome::Failed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeInquiry({c.scsiStatus, c.hostStatus, c.driverStatus, c.sense, c.residual}), c.outcome) << c.name;
  }
}

}  // namespace
}  // namespace linux_disk
