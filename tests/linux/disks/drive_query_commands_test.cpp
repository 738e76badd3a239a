// What each kind of disk receives for the drive query's three requests, the
// version probe, SMART ENABLE OPERATIONS and IDENTIFY DEVICE, answered by
// the layer over a transport that answers as the disk's target would: the
// least that still identifies every disk the layer can reach, and no
// command at all for the probe.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "scripted_transport.h"
#include "scsi_disk.h"
#include "smart_control.h"
#include "smart_requests.h"

namespace linux_disk {
namespace {

// SMART ENABLE OPERATIONS with CK_COND, answered with its registers.
const Answer kEnabled{kScsiCheckCondition, qemu::kSmartStatusDescriptorSense};

// The drive query's requests in its order, each only after the one before
// succeeded, on one open handle; true when the drive is identified.
bool QueryThroughTheLayer(DiskCommands& disk) {
  std::array<std::uint8_t, 528> out{};
  const auto answer = [&](win32::DWORD code, const drive_identification::CommandBlock* block) {
    const std::span<const std::uint8_t> in = block != nullptr ? std::span(*block) : std::span<const std::uint8_t>();
    return AnswerSmartControl(code, in, out, disk).succeeded;
  };
  const drive_identification::CommandBlock enable = drive_identification::BuildEnableBlock(0, true);
  const drive_identification::CommandBlock identify =
      drive_identification::BuildIdentifyBlock(ata::kIdentifyDevice, 0, true);
  return answer(win32::SMART_GET_VERSION, nullptr) && answer(win32::SMART_SEND_DRIVE_COMMAND, &enable) &&
         answer(win32::SMART_RCV_DRIVE_DATA, &identify);
}

TEST(DriveQueryCommands, EachDiskReceivesTheLeastItsIdentityNeeds) {
  struct Case {
    const char* name;
    DiskWay way;
    bool takesScsiCommands;  // for a block device sd does not drive
    std::initializer_list<Answer> script;
    std::vector<Bytes> received;
    bool identified;
  };
  const Case cases[] = {
      {"an ATA disk behind libata",
       {.behindLibata = true, .sdDisk = true},
       true,
       {kEnabled, kGood},
       {kEnable16, kIdentify16},
       true},
      {"an ATA disk behind a SAS HBA's SATL",
       {.sdDisk = true},
       true,
       {kEnabled, kGood},
       {kEnable16, kIdentify16},
       true},
      {"a USB bridge that takes only the 12-byte form",
       {.sdDisk = true},
       true,
       {kInvalidOpcode, kEnabled, kGood},
       {kEnable16, kEnable12, kIdentify12},
       true},
      {"a SCSI or USB disk that is not ATA",
       {.sdDisk = true},
       true,
       {kInvalidOpcode, kInvalidOpcode},
       {kEnable16, kEnable12},
       false},
      {"a block device of another driver that takes SG_IO", {}, true, {kInvalidOpcode}, {kEnable16}, false},
      {"NVMe, virtio", {}, false, {}, {}, false},
  };
  for (const Case& c : cases) {
    ScriptedTransport transport(c.script);
    transport.takesScsiCommands = c.takesScsiCommands;
    std::atomic<AtaAccess> access{AtaAccess::Undecided};
    ScsiDisk disk(transport, access, c.way);
    EXPECT_EQ(QueryThroughTheLayer(disk), c.identified) << c.name;
    EXPECT_EQ(transport.sent, c.received) << c.name;
  }
}

}  // namespace
}  // namespace linux_disk
