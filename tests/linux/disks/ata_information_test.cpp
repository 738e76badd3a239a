#include "ata_information.h"

#include <gtest/gtest.h>

#include <vector>

#include "qemu_answers.h"

namespace linux_disk {
namespace {

using Bytes = std::vector<std::uint8_t>;

using qemu::LibataAtaInformationPage;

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
    AtaInformationPage page = LibataAtaInformationPage();
    page[c.at] = c.value;
    EXPECT_EQ(DecodeAtaInformation(page), c.facts) << c.name;
  }
}

}  // namespace
}  // namespace linux_disk
