#include "device_path.h"

#include <gtest/gtest.h>

namespace linux_disk {
namespace {

TEST(PhysicalDrivePath, ReadsTheDriveNumber) {
  const std::pair<const char*, std::size_t> paths[] = {
      {"\\\\.\\PhysicalDrive0", 0},           {"\\\\.\\PhysicalDrive7", 7}, {"\\\\.\\PhysicalDrive10", 10},
      {"\\\\.\\PhysicalDrive255", 255},       {"\\\\.\\physicaldrive3", 3}, {"\\\\.\\PHYSICALDRIVE4", 4},
      {"\\\\.\\PhysicalDrive999999", 999999},
  };
  for (const auto& [path, number] : paths) EXPECT_EQ(PhysicalDriveNumber(path), number) << path;
}

TEST(PhysicalDrivePath, NamesNothingElse) {
  for (const char* path :
       {"\\\\.\\SMARTVSD", "\\\\.\\PhysicalDrive", "\\\\.\\PhysicalDrive01", "\\\\.\\PhysicalDrive-1",
        "\\\\.\\PhysicalDrive1 ", "\\\\.\\PhysicalDrive0x1", "\\\\.\\PhysicalDrive1234567", "\\\\?\\PhysicalDrive0",
        "\\\\.\\C:", "/dev/sda", "PhysicalDrive0", "", "\\\\.\\PhysicalDrive1/../../etc/passwd"}) {
    EXPECT_EQ(PhysicalDriveNumber(path), std::nullopt) << path;
  }
}

}  // namespace
}  // namespace linux_disk
