#include "ata_command_whitelist.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace linux_disk {
namespace {

AtaTaskFile Command(std::uint8_t command, std::uint8_t features = 0, std::uint8_t count = 1) {
  return AtaTaskFile{features, count, 1, 0x4F, 0xC2, 0xA0, command};
}

TEST(AtaCommandWhitelist, LetsIdentityAndSmartReadingThrough) {
  struct Case {
    const char* name;
    AtaTaskFile registers;
    AllowedCommand allowed;
  };
  const Case cases[] = {
      {"IDENTIFY DEVICE", Command(0xEC), AllowedCommand::DataIn},
      {"IDENTIFY PACKET DEVICE", Command(0xA1), AllowedCommand::DataIn},
      {"SMART READ DATA", Command(0xB0, 0xD0), AllowedCommand::DataIn},
      {"SMART READ THRESHOLDS", Command(0xB0, 0xD1), AllowedCommand::DataIn},
      {"SMART READ LOG, one page", Command(0xB0, 0xD5, 1), AllowedCommand::DataIn},
      {"SMART ENABLE OPERATIONS", Command(0xB0, 0xD8), AllowedCommand::NonData},
      {"SMART DISABLE OPERATIONS", Command(0xB0, 0xD9), AllowedCommand::NonData},
      {"SMART RETURN STATUS", Command(0xB0, 0xDA), AllowedCommand::NonDataReturningRegisters},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyAtaCommand(c.registers), c.allowed) << c.name;
}

TEST(AtaCommandWhitelist, RefusesEverythingElse) {
  // Every command register value, and every SMART subcommand.
  const std::set<std::uint8_t> allowedCommands = {0xEC, 0xA1, 0xB0};
  for (int command = 0; command < 256; ++command) {
    if (allowedCommands.count(static_cast<std::uint8_t>(command)) != 0) continue;
    for (const std::uint8_t features :
         {std::uint8_t{0x00}, std::uint8_t{0xD0}, std::uint8_t{0xD8}, std::uint8_t{0xDA}}) {
      EXPECT_EQ(ClassifyAtaCommand(Command(static_cast<std::uint8_t>(command), features)), AllowedCommand::Refused)
          << "command " << command;
    }
  }
  const std::set<std::uint8_t> allowedSubcommands = {0xD0, 0xD1, 0xD5, 0xD8, 0xD9, 0xDA};
  for (int features = 0; features < 256; ++features) {
    if (allowedSubcommands.count(static_cast<std::uint8_t>(features)) != 0) continue;
    EXPECT_EQ(ClassifyAtaCommand(Command(0xB0, static_cast<std::uint8_t>(features))), AllowedCommand::Refused)
        << "SMART subcommand " << features;
  }
}

TEST(AtaCommandWhitelist, NamesTheDangerousOnesExplicitly) {
  const std::pair<std::uint8_t, std::uint8_t> dangerous[] = {
      {0x30, 0},     // WRITE SECTORS
      {0xCA, 0},     // WRITE DMA
      {0xF4, 0},     // SECURITY ERASE UNIT
      {0xF1, 0},     // SECURITY SET PASSWORD
      {0x92, 0},     // DOWNLOAD MICROCODE
      {0xEF, 0},     // SET FEATURES
      {0x37, 0},     // SET MAX ADDRESS EXT
      {0x06, 0},     // DATA SET MANAGEMENT (TRIM)
      {0xB0, 0xD6},  // SMART WRITE LOG
      {0xB0, 0xD4},  // SMART EXECUTE OFF-LINE IMMEDIATE
      {0xB0, 0xD2},  // SMART ENABLE/DISABLE ATTRIBUTE AUTOSAVE
      {0xB0, 0xDB},  // SMART ENABLE/DISABLE AUTOMATIC OFF-LINE
  };
  for (const auto& [command, features] : dangerous) {
    EXPECT_EQ(ClassifyAtaCommand(Command(command, features)), AllowedCommand::Refused)
        << int{command} << "/" << int{features};
  }
}

TEST(AtaCommandWhitelist, ReadsOnlySingleLogPages) {
  for (const int count : {0, 2, 16, 255}) {
    EXPECT_EQ(ClassifyAtaCommand(Command(0xB0, 0xD5, static_cast<std::uint8_t>(count))), AllowedCommand::Refused)
        << count;
  }
}

}  // namespace
}  // namespace linux_disk
