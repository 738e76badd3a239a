// What the layer does with each answer a target gives: the resend after a
// unit attention, for ATA PASS-THROUGH and for the INQUIRY, and the way a
// disk's ATA commands take, (16), (12) or none, decided once. The SG_IO
// transport is replaced by a script of answers, as the kernel would give
// them.

#include "scsi_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

#include "qemu_answers.h"
#include "sg_io.h"

namespace linux_disk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One scripted outcome. A non-zero callErrno stands for a call that failed, and then scsiStatus
// and sense are not looked at.
struct Answer {
  std::uint8_t scsiStatus = kScsiGood;
  Bytes sense{};
  int callErrno = 0;
};

const Answer kGood{};
const Answer kUnitAttention{kScsiCheckCondition, qemu::kUnitAttentionFixedSense};
const Answer kInvalidOpcode{kScsiCheckCondition, qemu::kInvalidOpcodeFixedSense};
const Answer kDeviceError{kScsiCheckCondition, qemu::kErrorDescriptorSense};
const Answer kTimedOut{kScsiGood, {}, ETIMEDOUT};

// Answers each CDB with the next answer of its script (GOOD once it runs
// out): the sense bytes written into the caller's buffer and the data of a
// GOOD answer filled in, as SG_IO does. Records every CDB sent.
class ScriptedTransport final : public DiskTransport {
 public:
  explicit ScriptedTransport(std::initializer_list<Answer> script) : script_(script) {}

  // Records the CDB first, so that a refused or failed command still counts as sent. A failed call
  // then returns with both buffers untouched; otherwise the sense is copied, and the data is
  // filled only for GOOD.
  ScsiCompletion Send(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn,
                      std::span<std::uint8_t> sense) override {
    sent.emplace_back(cdb.begin(), cdb.end());
    // Copied, not referenced, as the pop on the next line destroys the front element.
    const Answer answer = script_.empty() ? kGood : script_.front();
    if (!script_.empty()) script_.pop_front();
    if (answer.callErrno != 0) return {.callErrno = answer.callErrno};
    // Cut to the caller's buffer. The completion returned below gives back just this part of that
    // buffer, not the script's own bytes.
    const std::size_t senseLength = std::min(answer.sense.size(), sense.size());
    std::copy_n(answer.sense.begin(), senseLength, sense.begin());
    if (answer.scsiStatus == kScsiGood) std::fill(dataIn.begin(), dataIn.end(), std::uint8_t{0x5A});
    const std::uint16_t driverStatus = answer.sense.empty() ? 0 : 0x08;  // DRIVER_SENSE
    return {answer.scsiStatus, 0, driverStatus, sense.first(senseLength), 0};
  }

  // Writes 0x40 where Send writes 0x5A, so a test can tell kept data from a sector that the target
  // sent.
  bool ReadKeptIdentify(std::span<std::uint8_t, ata::kSectorSize> identify) override {
    ++keptIdentifyRequests;
    identify[0] = 0x40;
    return true;
  }

  std::vector<Bytes> sent;
  int keptIdentifyRequests = 0;

 private:
  std::deque<Answer> script_;
};

// One open disk over a scripted transport.
struct Disk {
  explicit Disk(std::initializer_list<Answer> script, bool mayTakeTwelve = true, bool behindLibata = false)
      : transport(script), twelveAllowed(mayTakeTwelve), commands(transport, access, behindLibata, [this] {
          ++twelveAsked;
          return twelveAllowed;
        }) {}

  // Members are initialised in the order declared, whatever the constructor's list says:
  // transport, access and twelveAllowed have to exist before commands is built with them, and so
  // commands comes last.
  ScriptedTransport transport;
  std::atomic<AtaAccess> access{AtaAccess::Undecided};
  bool twelveAllowed;
  int twelveAsked = 0;
  ScsiDisk commands;
};

const AtaCommand kIdentify{AtaTaskFile{.count = 1, .device = 0xA0, .command = 0xEC}, AtaProtocol::PioDataIn, false};
// The registers in order: features, count, LBA low, mid and high, device, command. The final true
// asks for the registers back, which sets CK_COND, 0x20 in byte 2 of the CDBs below.
const AtaCommand kEnable{AtaTaskFile{0xD8, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0}, AtaProtocol::NonData, true};

// ATA PASS-THROUGH (16) holds features, count and LBA low, mid and high in bytes 4, 6, 8, 10 and
// 12, then device and command in 13 and 14; (12) packs the same seven into bytes 3 to 9. Byte 1 is
// the protocol shifted left by one: 4, PIO data-in, gives 0x08, and 3, non-data, gives 0x06.
const Bytes kIdentify16{0x85, 0x08, 0x0E, 0, 0x00, 0, 0x01, 0, 0x00, 0, 0x00, 0, 0x00, 0xA0, 0xEC, 0};
const Bytes kIdentify12{0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0, 0};
const Bytes kEnable16{0x85, 0x06, 0x20, 0, 0xD8, 0, 0x01, 0, 0x01, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0};
const Bytes kEnable12{0xA1, 0x06, 0x20, 0xD8, 0x01, 0x01, 0x4F, 0xC2, 0xA0, 0xB0, 0, 0};
// EVPD is set, the page is 0x89, and the allocation length 0x023C is 572: the 4-byte page header
// and the 0x0238 bytes that follow it.
const Bytes kInquiry{0x12, 0x01, 0x89, 0x02, 0x3C, 0x00};

PassThroughResult Identify(Disk& disk) {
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
  EXPECT_TRUE(Identify(again).scsi.IsUnitAttention());
  EXPECT_EQ(again.transport.sent.size(), 2u);
  EXPECT_EQ(again.access, AtaAccess::Undecided);
}

TEST(ScsiDisk, AsksForTheAtaInformationPageOnceMoreAfterAUnitAttention) {
  Disk disk({kUnitAttention, kGood});
  AtaInformationPage page{};
  EXPECT_EQ(disk.commands.ReadAtaInformation(page).end, ScsiEnd::Good);
  EXPECT_EQ(disk.transport.sent, (std::vector<Bytes>{kInquiry, kInquiry}));
  EXPECT_EQ(page[0], 0x5A);

  Disk again({kUnitAttention, kUnitAttention, kGood});
  EXPECT_TRUE(again.commands.ReadAtaInformation(page).IsUnitAttention());
  EXPECT_EQ(again.transport.sent.size(), 2u);
}

// The refusal of (16) leads to the question whether (12) may be sent, and the same IDENTIFY goes
// out again as (12). kEnable then starts with (12) at once, so the question is put a single time.
TEST(ScsiDisk, FallsBackToTwelveBytesWhereTheTargetRefusesSixteenAndKeepsToThem) {
  Disk disk({kInvalidOpcode, kGood, kGood});
  EXPECT_EQ(Identify(disk).ata, AtaEnd::Completed);
  EXPECT_EQ(disk.commands.ExecuteAta(kEnable, {}).ata, AtaEnd::Completed);
  EXPECT_EQ(disk.transport.sent, (std::vector<Bytes>{kIdentify16, kIdentify12, kEnable12}));
  EXPECT_EQ(disk.twelveAsked, 1);
  EXPECT_EQ(disk.access, AtaAccess::Twelve);
}

TEST(ScsiDisk, KeepsToSixteenBytesOnceTheTargetAnswersThem) {
  // The device's own refusal (ERR) is an answer to the form all the same.
  for (const Answer& first : {kGood, kDeviceError}) {
    // On an undecided disk the second answer would lead to (12). Here the first has settled on
    // Sixteen, so the refusal goes to the caller as it is.
    Disk disk({first, kInvalidOpcode});
    Identify(disk);
    EXPECT_TRUE(RefusesPassThrough(disk.commands.ExecuteAta(kEnable, {})));
    EXPECT_EQ(disk.transport.sent, (std::vector<Bytes>{kIdentify16, kEnable16}));
    EXPECT_EQ(disk.twelveAsked, 0) << "asked for nothing it would use";
    EXPECT_EQ(disk.access, AtaAccess::Sixteen);
  }
}

TEST(ScsiDisk, SendsNothingMoreToATargetThatTakesNeitherForm) {
  struct Case {
    const char* name;
    Disk disk;
    std::vector<Bytes> sent;
  };
  // A Disk holds an atomic and so can't be copied or moved; each one is built directly in its
  // array element. Hence also the loop by reference below.
  Case cases[] = {
      {"refuses both", Disk({kInvalidOpcode, kInvalidOpcode}), {kIdentify16, kIdentify12}},
      {"refuses (16), may not be sent (12)", Disk({kInvalidOpcode}, false), {kIdentify16}},
      {"no SG_IO at all", Disk({Answer{.callErrno = ENOTTY}}, false), {kIdentify16}},
  };
  for (Case& c : cases) {
    EXPECT_TRUE(RefusesPassThrough(Identify(c.disk))) << c.name;
    EXPECT_EQ(c.disk.access, AtaAccess::None) << c.name;
    // Answered as the refusal was, without a word to the target.
    EXPECT_TRUE(RefusesPassThrough(c.disk.commands.ExecuteAta(kEnable, {}))) << c.name;
    // Compared after the second command too, so a CDB sent for kEnable would show up as an extra
    // entry.
    EXPECT_EQ(c.disk.transport.sent, c.sent) << c.name;
  }
}

// After the timeout the next command starts with (16) again, and its refusal can still lead to
// (12).
TEST(ScsiDisk, DecidesNothingFromAnAnswerThatTellsNothingOfTheForm) {
  Disk disk({kTimedOut, kInvalidOpcode, kGood});
  EXPECT_EQ(Identify(disk).scsi.end, ScsiEnd::TimedOut);
  EXPECT_EQ(disk.access, AtaAccess::Undecided);
  EXPECT_EQ(disk.commands.ExecuteAta(kEnable, {}).ata, AtaEnd::Completed);
  EXPECT_EQ(disk.transport.sent, (std::vector<Bytes>{kIdentify16, kEnable16, kEnable12}));
  EXPECT_EQ(disk.access, AtaAccess::Twelve);
}

TEST(ScsiDisk, AsksForTheIdentifyDataLibataKeepsOnlyOfADiskBehindIt) {
  std::array<std::uint8_t, 512> identify{};
  Disk libata({}, true, true);
  EXPECT_TRUE(libata.commands.ReadKeptIdentify(identify));
  EXPECT_EQ(identify[0], 0x40);
  EXPECT_EQ(libata.transport.keptIdentifyRequests, 1);

  Disk other({});
  EXPECT_FALSE(other.commands.ReadKeptIdentify(identify));
  EXPECT_EQ(other.transport.keptIdentifyRequests, 0);
  EXPECT_TRUE(other.transport.sent.empty());
}

TEST(SgIoTransport, SendsOneRequestAndKeepsTheErrnoOfAFailedCall) {
  Bytes cdb = kIdentify16;
  Bytes data(512);
  Bytes sense(32);
  // The request is only built here, not sent, so its fields can be checked without a disk: lengths
  // come from the spans, and an empty data span, as for kEnable12 below, means no transfer.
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
  EXPECT_EQ(transport.Send(kInquiry, data, sense).callErrno, ENOTTY);
  std::array<std::uint8_t, 512> identify{};
  EXPECT_FALSE(transport.ReadKeptIdentify(identify));
  ::close(fd);
}

}  // namespace
}  // namespace linux_disk
