#include "disk_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "last_error.h"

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

TEST(DiskOpenFlags, ReadOnlyWhateverTheRightsAndExclusiveWhereNothingIsShared) {
  // Opened for writing, a disk's close would make udev probe it again.
  constexpr win32::DWORD kShareBoth = win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE;
  constexpr int kAlways = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  EXPECT_EQ(OpenFlagsFor(win32::GENERIC_READ | win32::GENERIC_WRITE, kShareBoth), kAlways);
  EXPECT_EQ(OpenFlagsFor(win32::GENERIC_READ, kShareBoth), kAlways);
  EXPECT_EQ(OpenFlagsFor(win32::GENERIC_WRITE, kShareBoth), kAlways);
  EXPECT_EQ(OpenFlagsFor(0x10000000, kShareBoth), kAlways);  // GENERIC_ALL
  EXPECT_EQ(OpenFlagsFor(0, kShareBoth), kAlways);
  EXPECT_EQ(OpenFlagsFor(win32::GENERIC_READ, win32::FILE_SHARE_READ), kAlways);
  EXPECT_EQ(OpenFlagsFor(win32::GENERIC_READ | win32::GENERIC_WRITE, 0), O_EXCL | kAlways);
}

TEST(DiskOpenRights, EachControlCodeNeedsTheAccessItNames) {
  // SMART_GET_VERSION needs read access, the two command codes read and write.
  EXPECT_TRUE(RightsCoverControlCode(win32::SMART_GET_VERSION, true, false));
  EXPECT_FALSE(RightsCoverControlCode(win32::SMART_GET_VERSION, false, true));
  for (const win32::DWORD code : {win32::SMART_SEND_DRIVE_COMMAND, win32::SMART_RCV_DRIVE_DATA}) {
    EXPECT_TRUE(RightsCoverControlCode(code, true, true));
    EXPECT_FALSE(RightsCoverControlCode(code, true, false));
    EXPECT_FALSE(RightsCoverControlCode(code, false, true));
  }
  EXPECT_TRUE(RightsCoverControlCode(0x00070000, false, false));  // FILE_ANY_ACCESS
}

TEST(DiskOpen, OpensOnlyTheBlockDeviceSysfsNamesAndTellsTheNodeThatFailed) {
  // /dev/null is a character device: whatever sysfs says, it is not a disk.
  const WholeDisk notADisk{"null", "pci0000:00/x/block/null", makedev(1, 3)};
  const DiskOpenResult opened = OpenWholeDisk(notADisk, win32::GENERIC_READ, win32::FILE_SHARE_READ);
  EXPECT_EQ(opened.disk, nullptr);
  EXPECT_EQ(opened.openErrno, ENXIO);
  EXPECT_EQ(opened.node, "/dev/null");
  EXPECT_EQ(WindowsErrorFromErrno(opened.openErrno), win32::ERROR_FILE_NOT_FOUND);

  const WholeDisk missing{"hddid-no-such-disk", "pci0000:00/x/block/y", makedev(8, 0)};
  EXPECT_EQ(OpenWholeDisk(missing, win32::GENERIC_READ, win32::FILE_SHARE_READ).openErrno, ENOENT);
}

// The majors of the SCSI disk devices: every whole disk sd names has one.
TEST(DiskOpen, KnowsSdsDisksByTheirMajor) {
  for (const unsigned major : {8u, 65u, 71u, 128u, 135u}) EXPECT_TRUE(IsSdMajor(major)) << major;
  // 11: sr, the optical drives; 259: NVMe and other extended numbers; 253: virtio.
  for (const unsigned major : {0u, 3u, 7u, 11u, 64u, 72u, 127u, 136u, 253u, 259u}) {
    EXPECT_FALSE(IsSdMajor(major)) << major;
  }
}

TEST(DiskHandles, GiveOutDistinctKernelStyleHandlesAndCloseTheDiskAtTheLastRelease) {
  DiskHandleTable table;
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const win32::HANDLE first = table.Add(std::make_shared<const OpenDisk>(fd, true, false, "/dev/null", DiskWay{}));
  const win32::HANDLE second =
      table.Add(std::make_shared<const OpenDisk>(-1, true, true, "/dev/sda", DiskWay{.behindLibata = true}));
  EXPECT_NE(first, second);
  for (const win32::HANDLE handle : {first, second}) {
    EXPECT_NE(handle, nullptr);
    EXPECT_NE(handle, win32::InvalidHandleValue());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(handle) % 4, 0u);
  }

  std::shared_ptr<const OpenDisk> held = table.Find(first);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->fd(), fd);
  EXPECT_TRUE(held->canRead());
  EXPECT_FALSE(held->canWrite());
  EXPECT_TRUE(table.Remove(first));
  EXPECT_FALSE(table.Remove(first));
  EXPECT_EQ(table.Find(first), nullptr);
  EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "closed while still in use";
  held.reset();
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "left open after the last release";
  EXPECT_NE(table.Find(second), nullptr);
}

}  // namespace
}  // namespace linux_disk
