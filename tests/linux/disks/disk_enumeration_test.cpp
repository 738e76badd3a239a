#include "disk_enumeration.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "whole_disk_list.h"

namespace linux_disk {
namespace {

namespace fs = std::filesystem;

// A sysfs tree in a scratch folder: devices under devices/, and the links
// of block/ pointing at them, as the kernel lays them out; beside it the
// partitions file, which the kernel keeps in /proc, absent unless a test
// writes it.
class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "hddid-sysfs-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "block");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Adds block device NAME at devices/POSITION/block/NAME.
  fs::path AddDisk(const std::string& position, const std::string& name, const std::string& dev,
                   const std::string& scsiType = "") {
    const fs::path device = root_ / "devices" / position;
    const fs::path block = device / "block" / name;
    fs::create_directories(block);
    Write(block / "dev", dev + "\n");
    if (!scsiType.empty()) Write(device / "type", scsiType + "\n");
    fs::create_symlink(device, block / "device");
    fs::create_symlink(fs::relative(block, root_ / "block"), root_ / "block" / name);
    return block;
  }

  static void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

  SystemFiles Files() const { return {root_.string(), (root_ / "partitions").string()}; }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const WholeDisk& disk : ListWholeDisks(Files())) names.push_back(disk.name);
    return names;
  }

  fs::path root_;
};

TEST_F(FakeSysfs, ListsHardwareDisksInTheOrderOfTheirPosition) {
  // Named against their position on purpose: the order follows the hardware.
  AddDisk("pci0000:00/0000:00:1f.2/ata10/host9/target9:0:0/9:0:0:0", "sda", "8:0", "0");
  AddDisk("pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0", "sdb", "8:16", "0");
  AddDisk("pci0000:00/0000:00:0a.0/nvme/nvme0/nvme0n1", "nvme0n1", "259:0");
  AddDisk("pci0000:00/0000:00:09.0/virtio3", "vda", "254:0");
  AddDisk("pci0000:00/0000:00:01.1/ata1/host0/target0:0:1/0:0:1:0", "sdc", "8:32", "0");
  AddDisk("pci0000:00/0000:00:01.1/ata1/host0/target0:0:0/0:0:0:0", "sdd", "8:48", "0");
  AddDisk("pci0000:00/0000:00:14.0/usb2/2-10/2-10:1.0/host6/target6:0:0/6:0:0:0", "sde", "8:64", "0");
  AddDisk("pci0000:00/0000:00:14.0/usb2/2-9/2-9:1.0/host7/target7:0:0/7:0:0:0", "sdf", "8:80", "0");

  EXPECT_EQ(Names(), (std::vector<std::string>{"sdd", "sdc", "vda", "nvme0n1", "sdf", "sde", "sdb", "sda"}));
  const std::vector<WholeDisk> disks = ListWholeDisks(Files());
  EXPECT_EQ(disks[0].position, "pci0000:00/0000:00:01.1/ata1/host0/target0:0:0/0:0:0:0/block/sdd");
  EXPECT_EQ(disks[0].deviceNumber, makedev(8, 48));
  EXPECT_EQ(ScsiTypeOf(root_.string(), disks[0].position), 0);
  EXPECT_EQ(ScsiTypeOf(root_.string(), disks[2].position), -1) << disks[2].name;
}

TEST_F(FakeSysfs, LeavesOutWhatIsNotAWholeDisk) {
  AddDisk("pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "sda", "8:0", "0");
  AddDisk("pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0", "sr0", "11:0", "5");
  // Optical by type, in the SCSI layer under a name sd would not give it (sd
  // never takes an optical drive, and sr names its own devices srN).
  AddDisk("pci0000:00/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0", "cd0", "8:16", "5");
  for (const char* name : {"loop0", "ram0", "zram0", "dm-0", "md127", "nbd0"}) {
    AddDisk(std::string("virtual/block/") + name, name, "7:0");
  }
  // Hardware-backed, but never disks here.
  AddDisk("platform/floppy.0", "fd0", "2:0");
  AddDisk("pci0000:00/0000:00:1f.2/ata4/host3/target3:0:0/3:0:0:0", "md0", "9:0", "0");
  // A multipath path device of an NVMe namespace.
  Write(AddDisk("pci0000:00/0000:00:0a.0/nvme/nvme0/nvme0c0n1", "nvme0c0n1", "259:1") / "hidden", "1\n");
  AddDisk("pci0000:00/0000:00:0a.0/nvme/nvme0/nvme0n1", "nvme0n1", "259:0");
  // No dev attribute: not a usable block device.
  fs::create_directories(root_ / "devices/pci0000:00/0000:00:0b.0/block/vdz");
  fs::create_symlink(root_ / "devices/pci0000:00/0000:00:0b.0/block/vdz", root_ / "block/vdz");

  EXPECT_EQ(Names(), (std::vector<std::string>{"nvme0n1", "sda"}));
}

TEST_F(FakeSysfs, TakesNumbersAndHiddenDisksFromThePartitionsFile) {
  // Listed there: the number comes from the file, whatever sysfs holds.
  AddDisk("pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "sda", "8:0", "0");
  fs::remove(root_ / "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda/dev");
  AddDisk("pci0000:00/0000:00:1f.0/cciss0/c0d0", "cciss!c0d0", "104:0");
  // Left out of the file: a card reader without a card (no capacity), read
  // from sysfs, and a hidden multipath path device, left out here too.
  AddDisk("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "sdb", "8:16", "0");
  Write(AddDisk("pci0000:00/0000:00:0a.0/nvme/nvme0/nvme0c0n1", "nvme0c0n1", "259:1") / "hidden", "1\n");
  Write(root_ / "partitions",
        "major minor  #blocks  name\n\n"
        "   8        0  976762584 sda\n"
        "   8        1     524288 sda1\n"
        " 104        0    4194304 cciss/c0d0\n");

  std::vector<std::pair<std::string, std::optional<dev_t>>> numbered;
  for (const WholeDisk& disk : ListWholeDisks(Files())) numbered.emplace_back(disk.name, disk.deviceNumber);
  EXPECT_EQ(numbered, (std::vector<std::pair<std::string, std::optional<dev_t>>>{
                          {"sdb", makedev(8, 16)}, {"cciss!c0d0", makedev(104, 0)}, {"sda", makedev(8, 0)}}));
}

TEST_F(FakeSysfs, NoBlockFolderMeansNoDisks) {
  fs::remove_all(root_ / "block");
  EXPECT_TRUE(ListWholeDisks(Files()).empty());
  EXPECT_TRUE(ListWholeDisks({(root_ / "missing").string(), "/nonexistent"}).empty());
}

// The list a start opens its drives from holds for one sweep of ascending
// drive numbers; the next sweep reads it again.
TEST_F(FakeSysfs, ReadsTheListAgainAtEachSweepOfTheDrives) {
  AddDisk("pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0", "sda", "8:0", "0");
  WholeDiskList list(Files());
  EXPECT_EQ(list.Disk(0)->name, "sda");

  AddDisk("pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "sdb", "8:16", "0");
  EXPECT_EQ(list.Disk(1), std::nullopt) << "read again within the sweep";
  EXPECT_EQ(list.Disk(0)->name, "sdb") << "not read again for the next sweep";
  EXPECT_EQ(list.Disk(1)->name, "sda");

  fs::remove(root_ / "block/sdb");
  EXPECT_EQ(list.Disk(1), std::nullopt) << "not read again when a drive is opened twice";
  EXPECT_EQ(list.Disk(0)->name, "sda");
}

TEST(DiskPosition, ComparesComponentsWithNumbersAndPciAddressesByValue) {
  const std::pair<const char*, const char*> ordered[] = {
      {"pci0000:00/0000:00:09.0", "pci0000:00/0000:00:0a.0"},
      {"pci0000:00/0000:00:0f.0", "pci0000:00/0000:00:10.0"},
      {"pci0000:00/x", "pci0000:0a/x"},
      {"pci0000:00/0000:00:1f.2/ata2", "pci0000:00/0000:00:1f.2/ata10"},
      {"a/host2/target2:0:9", "a/host2/target2:0:10"},
      {"a/ata02", "a/ata3"},
      {"a/b", "a/b/c"},
      {"a/b", "a/c"},
      {"usb2/2-9", "usb2/2-10"},
      // Texts that part within a number: the whole number counts.
      {"a/x19", "a/x123"},
      {"a/b9/z", "a/b10/a"},
      {"a/b1c", "a/b10"},
  };
  for (const auto& [before, after] : ordered) {
    EXPECT_LT(ComparePositions(before, after), 0) << before << " < " << after;
    EXPECT_GT(ComparePositions(after, before), 0) << after << " > " << before;
  }
  EXPECT_EQ(ComparePositions("a/ata1", "a/ata1"), 0);
}

TEST(DiskNumbers, TakesOnlyMajorColonMinor) {
  EXPECT_EQ(ParseDeviceNumber("8:0"), makedev(8, 0));
  EXPECT_EQ(ParseDeviceNumber("259:65536"), makedev(259, 65536));
  for (const char* text : {"", "8", "8:", ":0", "8:0:1", "a:0", "8:0 ", "-8:0"}) {
    EXPECT_EQ(ParseDeviceNumber(text), std::nullopt) << text;
  }
}

TEST(DiskPosition, TellsADiskBehindLibataByItsPort) {
  const std::pair<const char*, bool> positions[] = {
      {"pci0000:00/0000:00:01.1/ata1/host0/target0:0:0/0:0:0:0/block/sda", true},
      {"pci0000:00/0000:00:1f.2/ata12/host11/target11:0:0/11:0:0:0/block/sdl", true},
      {"pci0000:00/0000:00:02.0/virtio1/host2/target2:0:0/2:0:0:0/block/sdc", false},
      {"pci0000:00/0000:00:03.0/usb2/2-1/2-1:1.0/host3/target3:0:0/3:0:0:0/block/sdd", false},
      {"pci0000:00/0000:00:05.0/nvme/nvme0/nvme0n1", false},
      {"platform/ata_piix/x/block/sda", false},
      {"pci0000:00/0000:00:1f.2/ata/host0/block/sda", false},
  };
  for (const auto& [position, behind] : positions) EXPECT_EQ(IsBehindLibata(position), behind) << position;
}

TEST(DiskNames, ExcludesVirtualAndOpticalNamesOnly) {
  for (const char* name :
       {"loop0", "loop12", "ram0", "zram0", "dm-0", "dm-12", "md0", "md127", "nbd0", "fd0", "sr0", "scd0"}) {
    EXPECT_TRUE(IsExcludedDiskName(name)) << name;
  }
  for (const char* name : {"sda", "sdaa", "hda", "vda", "xvda", "nvme0n1", "mmcblk0", "mdisk", "ramdisk", "srv0"}) {
    EXPECT_FALSE(IsExcludedDiskName(name)) << name;
  }
}

TEST(DiskNames, DeviceNodesLiveInDevWithSlashesRestored) {
  EXPECT_EQ(DeviceNodeFor("sda"), "/dev/sda");
  EXPECT_EQ(DeviceNodeFor("cciss!c0d0"), "/dev/cciss/c0d0");
}

}  // namespace
}  // namespace linux_disk
