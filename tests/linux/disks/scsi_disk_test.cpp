// What the layer does with each answer a target gives: the resend after a
// unit attention, and the way a disk's ATA commands take, (16), (12) or
// none, decided once. The SG_IO transport is replaced by a script of
// answers, as the kernel would give them.

#include "scsi_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "scripted_transport.h"
#include "sg_io.h"

namespace linux_disk {
namespace {

// One open disk over a scripted transport: an sd disk unless told.
struct Disk {
  explicit Disk(std::initializer_list<Answer> script, DiskWay way = {.sdDisk = true})
      : transport(script), commands(transport, access, way) {}

  ScriptedTransport transport;
  std::atomic<AtaAccess> access{AtaAccess::Undecided};
  ScsiDisk commands;
};

// The drive query's two commands, as the layer carries them.
const AtaCommand kIdentify{AtaTaskFile{0x00, 1, 1, 0x00, 0x00, 0xA0, 0xEC}, AtaProtocol::PioDataIn, false};
// The registers in order: features, count, LBA low, mid and high, device, command. The final true
// asks for the registers back, which sets CK_COND, 0x20 in byte 2 of the CDBs below.
const AtaCommand kEnable{AtaTaskFile{0xD8, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0}, AtaProtocol::NonData, true};

ScsiResult Identify(Disk& disk) {
  std::array<std::uint8_t, 512> sector{};
  return disk.commands.ExecuteAta(kIdentify, sector);
}

TEST(ScsiDisk, SendsACommandOnceMoreAfterAUnitAttention) {
  Disk disk({kUnitAttention, kGood});
  std::array<std::uint8_t, 512> sector{};
  EXPECT_EQ(disk.commands.ExecuteAta(kIdentify, sector).ata, AtaEnd::Completed);
  EXPECT_EQ(disk.transport.sent, (std::vector<Bytes>{kIdentify16, kIdentify16}));
  EXPECT_EQ(sector[0], 0x5A) << "the answer to the second one was not kept";

  // Only once: a second unit attention ends the command.
  Disk again({kUnitAttention, kUnitAttention, kGood});
  EXPECT_EQ(Identify(again).verdict, ScsiVerdict::UnitAttention);
  EXPECT_EQ(again.transport.sent.size(), 2u);
  EXPECT_EQ(again.access, AtaAccess::Undecided);
}

TEST(ScsiDisk, FallsBackToPassThrough12WhereAnSdDiskRefusesPassThrough16AndKeepsToIt) {
  Disk disk({kInvalidOpcode, kGood, kGood});
  EXPECT_EQ(Identify(disk).ata, AtaEnd::Completed);
  EXPECT_EQ(disk.commands.ExecuteAta(kEnable, {}).ata, AtaEnd::Completed);
  EXPECT_EQ(disk.transport.sent, (std::vector<Bytes>{kIdentify16, kIdentify12, kEnable12}));
  EXPECT_EQ(disk.access, AtaAccess::PassThrough12);
}

TEST(ScsiDisk, KeepsToPassThrough16OnceTheTargetTakesIt) {
  // The device's own refusal (ERR) is the form taken all the same.
  for (const Answer& first : {kGood, kDeviceError}) {
    Disk disk({first, kInvalidOpcode});
    Identify(disk);
    EXPECT_EQ(disk.commands.ExecuteAta(kEnable, {}).verdict, ScsiVerdict::IllegalRequest);
    EXPECT_EQ(disk.transport.sent, (std::vector<Bytes>{kIdentify16, kEnable16}));
    EXPECT_EQ(disk.access, AtaAccess::PassThrough16);
  }
}

TEST(ScsiDisk, SendsNothingMoreToATargetThatTakesNeitherForm) {
  struct Case {
    const char* name;
    Disk disk;
    std::vector<Bytes> sent;
  };
  Case cases[] = {
      {"refuses both", Disk({kInvalidOpcode, kInvalidOpcode}), {kIdentify16, kIdentify12}},
      // A1h is BLANK to an optical drive: (12) goes to sd's disks alone.
      {"refuses (16), not an sd disk", Disk({kInvalidOpcode}, {}), {kIdentify16}},
      {"no SG_IO at all", Disk({Answer{.callErrno = ENOTTY}}, {}), {kIdentify16}},
  };
  for (Case& c : cases) {
    EXPECT_EQ(Identify(c.disk).verdict, ScsiVerdict::IllegalRequest) << c.name;
    EXPECT_EQ(c.disk.access, AtaAccess::None) << c.name;
    // Answered as the refusal was, without a word to the target.
    EXPECT_EQ(c.disk.commands.ExecuteAta(kEnable, {}).verdict, ScsiVerdict::IllegalRequest) << c.name;
    EXPECT_EQ(c.disk.transport.sent, c.sent) << c.name;
  }
}

TEST(ScsiDisk, DecidesNothingFromAnAnswerThatTellsNothingOfTheForm) {
  Disk disk({kTimedOut, kInvalidOpcode, kGood});
  EXPECT_EQ(Identify(disk).verdict, ScsiVerdict::Failed);
  EXPECT_EQ(disk.access, AtaAccess::Undecided);
  EXPECT_EQ(disk.commands.ExecuteAta(kEnable, {}).ata, AtaEnd::Completed);
  EXPECT_EQ(disk.transport.sent, (std::vector<Bytes>{kIdentify16, kEnable16, kEnable12}));
  EXPECT_EQ(disk.access, AtaAccess::PassThrough12);
}

TEST(ScsiDisk, AsksTheKernelOnlyWhatTheDisksWayLeavesOpen) {
  std::array<std::uint8_t, 512> identify{};
  Disk libata({}, {.behindLibata = true, .sdDisk = true});
  EXPECT_TRUE(libata.commands.ReadKeptIdentify(identify));
  EXPECT_EQ(identify[0], 0x40);
  EXPECT_EQ(libata.transport.keptIdentifyRequests, 1);
  // sd carries SCSI commands to every disk of its own.
  EXPECT_TRUE(libata.commands.TakesScsiCommands());
  EXPECT_EQ(libata.transport.scsiCommandsAsked, 0);

  Disk other({}, {});
  EXPECT_FALSE(other.commands.ReadKeptIdentify(identify));
  EXPECT_EQ(other.transport.keptIdentifyRequests, 0);
  for (const bool takes : {false, true}) {
    other.transport.takesScsiCommands = takes;
    EXPECT_EQ(other.commands.TakesScsiCommands(), takes);
  }
  EXPECT_EQ(other.transport.scsiCommandsAsked, 2);
  EXPECT_TRUE(other.transport.sent.empty());
}

TEST(SgIoTransport, SendsOneRequestAndKeepsTheErrnoOfAFailedCall) {
  Bytes cdb = kIdentify16;
  Bytes data(512);
  Bytes sense(32);
  const sg_io_hdr dataIn = MakeSgRequest(cdb, data, sense);
  EXPECT_EQ(dataIn.cmd_len, 16);
  EXPECT_EQ(dataIn.dxfer_direction, SG_DXFER_FROM_DEV);
  EXPECT_EQ(dataIn.dxfer_len, 512u);
  EXPECT_EQ(dataIn.mx_sb_len, 32);
  EXPECT_EQ(dataIn.timeout, kPassThroughTimeoutMs);
  EXPECT_EQ(MakeSgRequest(kEnable12, {}, sense).dxfer_direction, SG_DXFER_NONE);

  // A character device takes no SG_IO.
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  SgIoTransport transport(fd);
  EXPECT_EQ(transport.Send(kIdentify16, data, sense).callErrno, ENOTTY);
  EXPECT_FALSE(transport.TakesScsiCommands());
  std::array<std::uint8_t, 512> identify{};
  EXPECT_FALSE(transport.ReadKeptIdentify(identify));
  ::close(fd);
}

}  // namespace
}  // namespace linux_disk
