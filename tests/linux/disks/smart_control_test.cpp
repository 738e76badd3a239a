/*
 * Checks how AnswerSmartControl turns the three SMART control codes into ATA commands and their
 * outcomes into the bytes, length and errors of a Windows call. A test builds a 32-byte command
 * block, queues results on a FakeDisk, makes the call, and then compares the ControlAnswer, the
 * output buffer and the commands the disk recorded. The queued results come from the real
 * ReadCompletion, fed with SCSI statuses, sense bytes or an errno, so the expectations here also
 * depend on how it reads them. Output buffers are mostly prefilled with EEh, which shows both
 * bytes left unwritten and bytes written where none should be.
 */
#include "smart_control.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "last_error.h"
#include "qemu_answers.h"
#include "smart_command_block.h"
#include "smart_requests.h"

namespace linux_disk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using drive_identification::BuildEnableBlock;
using drive_identification::BuildIdentifyBlock;
using drive_identification::CommandBlock;

// Answers as the SG_IO of a command would come back.
ScsiResult Answered(std::uint8_t scsiStatus, const Bytes& sense, std::uint16_t hostStatus = 0) {
  // The driver status stays 0 even when there is sense, so the result has to follow from the SCSI
  // status and the sense alone. A host status of 03h reads as a timeout, 08h as a general failure.
  return ReadCompletion({scsiStatus, hostStatus, 0, sense, 0});
}
ScsiResult CallFailed(int callErrno) { return ReadCompletion({.callErrno = callErrno}); }

// What a FakeDisk answers once its queue is empty: the command completed, and no registers came
// back. Tests that need registers must queue a result that has them.
const ScsiResult kGood = Answered(kScsiGood, {});

// Stands in for the open disk: answers each ATA command from a queue of
// results, fills a data-in sector with a pattern, and records what it was
// asked.
class FakeDisk : public DiskCommands {
 public:
  void Answer(ScsiResult result) { results_.push_back(result); }
  const std::vector<AtaCommand>& Sent() const { return sent_; }

  // The sector is filled before the result is chosen, and so for a failing command too: a call
  // that handed the caller's buffer straight to the disk would be caught by the tests that expect
  // it untouched. The pattern i * 7 + 3, cut to a byte, takes 256 different values before it
  // repeats, so data shifted by a few bytes does not match.
  ScsiResult ExecuteAta(const AtaCommand& command, std::span<std::uint8_t> dataIn) override {
    sent_.push_back(command);
    for (std::size_t i = 0; i < dataIn.size(); ++i) dataIn[i] = static_cast<std::uint8_t>(i * 7 + 3);
    if (results_.empty()) return kGood;
    const ScsiResult result = results_.front();
    results_.erase(results_.begin());
    return result;
  }

  // Counted before the answer is decided, so a request that finds no kept data is seen as well.
  bool ReadKeptIdentify(std::span<std::uint8_t, ata::kSectorSize> identify) override {
    ++keptIdentifyRequests;
    if (!keptIdentify) return false;
    std::copy(keptIdentify->begin(), keptIdentify->end(), identify.begin());
    return true;
  }

  bool TakesScsiCommands() override { return takesScsiCommands; }

  // Unless a test says otherwise, no driver keeps identify data, and the
  // kernel carries SCSI commands to the device.
  std::optional<std::array<std::uint8_t, 512>> keptIdentify;
  int keptIdentifyRequests = 0;
  bool takesScsiCommands = true;

 private:
  std::vector<ScsiResult> results_;
  std::vector<AtaCommand> sent_;
};

Bytes BlockBytes(const CommandBlock& block) { return Bytes(block.begin(), block.end()); }

// The features register lands in byte 4 of the block and the command in byte 10. With the defaults
// this is a SMART command whose features value selects the operation.
Bytes SmartBlock(std::uint8_t features, std::uint8_t count = 0, std::uint8_t command = ata::kSmart) {
  return BlockBytes(SmartCommandBlock(features, count, command));
}

// GETVERSIONINPARAMS: version 1, revision 1, the device map and the
// capability bits; the rest reserved.
Bytes VersionAnswer(std::uint8_t deviceMap, std::uint8_t capabilities) {
  // Byte 2 stays 0 between the revision and the device map, as do bytes 5 to 23.
  Bytes answer(24, 0);
  answer[0] = 1;
  answer[1] = 1;
  answer[3] = deviceMap;
  answer[4] = capabilities;
  return answer;
}

// Built during static initialization from a vector that is itself initialized at run time. The
// header defining that vector has to be included above this line, or the sense could still be
// empty here.
const ScsiResult kDeviceError = Answered(kScsiCheckCondition, qemu::kErrorDescriptorSense);

TEST(SmartControl, TranslatesTheChainsBlocksIntoAtaPassThrough) {
  FakeDisk disk;
  Bytes out(528, 0);
  const Bytes enable = BlockBytes(BuildEnableBlock(3, true));
  const Bytes identify = BlockBytes(BuildIdentifyBlock(ata::kIdentifyDevice, 3, true));
  // An enable command returns only the 16-byte header, so it is given just that much room; the
  // identify needs all 528 bytes, header and sector.
  ASSERT_TRUE(AnswerSmartControl(win32::SMART_SEND_DRIVE_COMMAND, enable, std::span(out).first(16), disk).succeeded);
  ASSERT_TRUE(AnswerSmartControl(win32::SMART_RCV_DRIVE_DATA, identify, out, disk).succeeded);

  ASSERT_EQ(disk.Sent().size(), 2u);
  // The fake records commands and not CDBs, so the CDB is built here from what was recorded. The
  // comparison covers both the translation of the block and the encoding of the CDB.
  const Cdb16 enableCdb = BuildAtaPassThrough16(disk.Sent()[0]);
  const Cdb16 identifyCdb = BuildAtaPassThrough16(disk.Sent()[1]);
  // 06h is protocol 3 (non-data) shifted left by one, and 20h asks for the registers back. In the
  // identify below, 08h is protocol 4 (PIO data-in) shifted likewise, and 0Eh says the data comes
  // from the device, in blocks, as many as the count field tells. The blocks were built for drive
  // 3, yet the device byte is A0h in both.
  EXPECT_EQ(Bytes(enableCdb.begin(), enableCdb.end()),
            (Bytes{0x85, 0x06, 0x20, 0, 0xD8, 0, 0x01, 0, 0x01, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}));
  EXPECT_EQ(Bytes(identifyCdb.begin(), identifyCdb.end()),
            (Bytes{0x85, 0x08, 0x0E, 0, 0x00, 0, 0x01, 0, 0x01, 0, 0x00, 0, 0x00, 0xA0, 0xEC, 0}));
}

TEST(SmartControl, ClearsTheDeviceSelectBitAndSendsOneSectorOfDataIn) {
  // The older family's blocks name the slave with bit 4; a handle is one device.
  EXPECT_EQ(RegistersFromCommandBlock(std::span<const std::uint8_t, 32>(BuildEnableBlock(1, false))).device, 0xA0);
  FakeDisk disk;
  Bytes out(528, 0);
  Bytes block = SmartBlock(0xD0, 0);
  ASSERT_TRUE(AnswerSmartControl(win32::SMART_RCV_DRIVE_DATA, block, out, disk).succeeded);
  // The block said 0 sectors. The CDB takes its transfer length from the count, so passing the 0
  // on would ask for no data at all; it has to become 1.
  EXPECT_EQ(disk.Sent()[0].registers.count, 1);
  EXPECT_EQ(disk.Sent()[0].protocol, AtaProtocol::PioDataIn);
}

TEST(SmartControl, ReceiveFillsTheHeaderAndTheSector) {
  FakeDisk disk;
  Bytes out(600, 0xEE);
  const Bytes identify = BlockBytes(BuildIdentifyBlock(ata::kIdentifyDevice, 0, true));
  const ControlAnswer answer = AnswerSmartControl(win32::SMART_RCV_DRIVE_DATA, identify, out, disk);
  // 528 is the 16-byte header plus the 512-byte sector, although the buffer holds 600. The four
  // fields are success, the Windows error, the bytes returned and the system's errno.
  EXPECT_EQ(answer, (ControlAnswer{true, 0, 528, 0}));
  // The header starts with the data length as a little-endian 32-bit number: 00 02 00 00 is 512.
  // The other twelve bytes must be cleared, not left at EEh.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), (Bytes{0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(out[16], 3);
  // 100 * 7 + 3 is 703, which is 191 as a byte. Together with the first and the last byte it shows
  // that the sector starts right after the header and is copied to its end.
  EXPECT_EQ(out[16 + 100], static_cast<std::uint8_t>(100 * 7 + 3));
  EXPECT_EQ(out[16 + 511], static_cast<std::uint8_t>(511 * 7 + 3));
  EXPECT_EQ(out[528], 0xEE) << "wrote past the answer";
}

TEST(SmartControl, InputAndOutputMayBeTheSameBuffer) {
  FakeDisk disk;
  Bytes buffer(528, 0);
  const CommandBlock identify = BuildIdentifyBlock(ata::kIdentifyDevice, 0, true);
  std::copy(identify.begin(), identify.end(), buffer.begin());
  // The block occupies bytes 0 to 31, where the header and the start of the sector are written. It
  // has to be read completely before any output is stored, or the command sent would be made of
  // answer bytes.
  const ControlAnswer answer =
      AnswerSmartControl(win32::SMART_RCV_DRIVE_DATA, std::span(buffer).first(32), buffer, disk);
  EXPECT_TRUE(answer.succeeded);
  EXPECT_EQ(disk.Sent()[0].registers.command, 0xEC);
  EXPECT_EQ(buffer[0], 0x00);
  EXPECT_EQ(buffer[1], 0x02);
}

TEST(SmartControl, ReturnStatusGivesTheRegistersAsIdeRegs) {
  FakeDisk disk;
  disk.Answer(Answered(kScsiCheckCondition, qemu::kValidFixedSense));
  Bytes out(24, 0xEE);
  const ControlAnswer answer = AnswerSmartControl(win32::SMART_SEND_DRIVE_COMMAND, SmartBlock(0xDA), out, disk);
  EXPECT_EQ(answer, (ControlAnswer{true, 0, 24, 0}));
  EXPECT_TRUE(disk.Sent()[0].returnRegisters);
  // The length is 8, for the eight register bytes after the header: error, count, LBA low, mid,
  // high, device, status and a reserved 0. That makes 16 + 8 = 24 bytes returned.
  EXPECT_EQ(out, (Bytes{8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x01, 0xF4, 0x2C, 0xA0, 0x50, 0}));

  // A target that keeps the registers to itself cannot answer it.
  FakeDisk silent;
  EXPECT_EQ(AnswerSmartControl(win32::SMART_SEND_DRIVE_COMMAND, SmartBlock(0xDA), out, silent),
            (ControlAnswer{false, win32::ERROR_NOT_SUPPORTED, 0, 0}));
}

TEST(SmartControl, EnableAnswersWithAnEmptyHeader) {
  FakeDisk disk;
  // This sense does carry registers, but an enable command's answer has no place for them: the
  // header's length is 0 and only 16 bytes are returned.
  disk.Answer(Answered(kScsiCheckCondition, qemu::kSmartStatusDescriptorSense));
  Bytes out(16, 0xEE);
  EXPECT_EQ(AnswerSmartControl(win32::SMART_SEND_DRIVE_COMMAND, SmartBlock(0xD8), out, disk),
            (ControlAnswer{true, 0, 16, 0}));
  EXPECT_EQ(out, Bytes(16, 0));
}

// Each way a command can fail, and the Windows error the call fails with:
// the one place where an outcome becomes a Windows error.
TEST(SmartControl, AFailedCommandFailsTheCallWithItsErrorAndLeavesTheOutputAlone) {
  // systemError is the errno behind the failure. It is nonzero only in the rows whose result has
  // the verdict Failed; refusals by the target and errors of the device leave it 0, even where the
  // Windows error is the same, as with ERROR_GEN_FAILURE.
  struct Failure {
    ScsiResult result;
    win32::DWORD error;
    int systemError = 0;
  };
  const Failure failures[] = {
      {kDeviceError, win32::ERROR_IO_DEVICE},
      {Answered(kScsiCheckCondition, qemu::kAbortedFixedSense), win32::ERROR_IO_DEVICE},
      {Answered(kScsiCheckCondition, qemu::kNotReadyDescriptorSense), win32::ERROR_IO_DEVICE},
      {Answered(kScsiCheckCondition, qemu::kUnitAttentionFixedSense), win32::ERROR_IO_DEVICE},
      {Answered(kScsiCheckCondition, qemu::kInvalidOpcodeFixedSense), win32::ERROR_INVALID_FUNCTION},
      {CallFailed(ENOTTY), win32::ERROR_INVALID_FUNCTION},
      {CallFailed(ETIMEDOUT), win32::ERROR_SEM_TIMEOUT, ETIMEDOUT},
      {Answered(kScsiGood, {}, 0x03), win32::ERROR_SEM_TIMEOUT, ETIMEDOUT},
      // The kernel's answer to a user without CAP_SYS_RAWIO, and to one
      // whose descriptor may not send the command.
      {CallFailed(EPERM), win32::ERROR_ACCESS_DENIED, EPERM},
      {CallFailed(EACCES), win32::ERROR_ACCESS_DENIED, EACCES},
      {CallFailed(ENODEV), win32::ERROR_FILE_NOT_FOUND, ENODEV},
      {CallFailed(EIO), win32::ERROR_GEN_FAILURE, EIO},
      {Answered(kScsiGood, {}, 0x08), win32::ERROR_GEN_FAILURE, EIO},
      {Answered(kScsiCheckCondition, qemu::kBusyDescriptorSense), win32::ERROR_GEN_FAILURE},
      {Answered(kScsiCheckCondition, qemu::kNoRegistersRecoveredSense), win32::ERROR_GEN_FAILURE},
      {Answered(kScsiCheckCondition, {}), win32::ERROR_GEN_FAILURE, EIO},
  };
  for (const Failure& failure : failures) {
    // Both codes run through every row, so an outcome must give the same error whether or not the
    // command moves data. Each needs a block its code accepts, or the call would be refused before
    // the queued result is used.
    for (const win32::DWORD code : {win32::SMART_SEND_DRIVE_COMMAND, win32::SMART_RCV_DRIVE_DATA}) {
      FakeDisk disk;
      disk.Answer(failure.result);
      Bytes out(528, 0xEE);
      const Bytes block = code == win32::SMART_RCV_DRIVE_DATA ? SmartBlock(0, 1, 0xEC) : SmartBlock(0xD8);
      EXPECT_EQ(AnswerSmartControl(code, block, out, disk),
                (ControlAnswer{false, failure.error, 0, failure.systemError}));
      EXPECT_EQ(out, Bytes(528, 0xEE));
    }
  }
}

TEST(SmartControl, RefusedCommandsNeverReachTheDisk) {
  struct Case {
    win32::DWORD code;
    Bytes block;
  };
  const std::vector<Case> cases = {
      {win32::SMART_SEND_DRIVE_COMMAND, SmartBlock(0xD4)},        // EXECUTE OFF-LINE IMMEDIATE
      {win32::SMART_SEND_DRIVE_COMMAND, SmartBlock(0, 0, 0xF4)},  // SECURITY ERASE UNIT
      {win32::SMART_RCV_DRIVE_DATA, SmartBlock(0xD6, 1)},         // SMART WRITE LOG
      {win32::SMART_RCV_DRIVE_DATA, SmartBlock(0, 1, 0x20)},      // READ SECTORS
      {win32::SMART_RCV_DRIVE_DATA, SmartBlock(0xD5, 2)},         // a two-page log read
      // The right command through the wrong code: data-in as non-data, and back.
      {win32::SMART_SEND_DRIVE_COMMAND, SmartBlock(0, 1, 0xEC)},
      {win32::SMART_SEND_DRIVE_COMMAND, SmartBlock(0xD0, 1)},
      {win32::SMART_RCV_DRIVE_DATA, SmartBlock(0xD8)},
      {win32::SMART_RCV_DRIVE_DATA, SmartBlock(0xDA)},
  };
  for (const Case& c : cases) {
    FakeDisk disk;
    Bytes out(528, 0);
    // Each block is full length and the output has room for the largest answer, so only the
    // command itself can be the reason for the refusal.
    EXPECT_EQ(AnswerSmartControl(c.code, c.block, out, disk), (ControlAnswer{false, win32::ERROR_NOT_SUPPORTED, 0, 0}))
        << "command " << int{c.block[10]} << " features " << int{c.block[4]};
    // The returned error alone would not be enough: an erase or a log write that was sent first
    // and refused afterwards would already have changed the disk.
    EXPECT_TRUE(disk.Sent().empty());
  }
}

TEST(SmartControl, ChecksBufferLengthsBeforeTheDiskIsAsked) {
  struct Case {
    win32::DWORD code;
    Bytes block;
    std::size_t inSize;
    std::size_t outSize;
    win32::DWORD error;
  };
  // Apart from the last row, one buffer is a single byte short of what the code needs: 24 bytes
  // out for the version, 32 in for a block, and 16, 24 or 528 out depending on the command. In the
  // last row both are too short, and ERROR_INVALID_PARAMETER shows that the input is checked
  // first.
  const std::vector<Case> cases = {
      {win32::SMART_GET_VERSION, {}, 0, 23, win32::ERROR_INSUFFICIENT_BUFFER},
      {win32::SMART_SEND_DRIVE_COMMAND, SmartBlock(0xD8), 31, 16, win32::ERROR_INVALID_PARAMETER},
      {win32::SMART_SEND_DRIVE_COMMAND, SmartBlock(0xD8), 32, 15, win32::ERROR_INSUFFICIENT_BUFFER},
      {win32::SMART_SEND_DRIVE_COMMAND, SmartBlock(0xDA), 32, 23, win32::ERROR_INSUFFICIENT_BUFFER},
      {win32::SMART_RCV_DRIVE_DATA, SmartBlock(0, 1, 0xEC), 31, 528, win32::ERROR_INVALID_PARAMETER},
      {win32::SMART_RCV_DRIVE_DATA, SmartBlock(0, 1, 0xEC), 32, 527, win32::ERROR_INSUFFICIENT_BUFFER},
      {win32::SMART_RCV_DRIVE_DATA, SmartBlock(0, 1, 0xEC), 0, 0, win32::ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    FakeDisk disk;
    Bytes in = c.block;
    // first() below requires at least inSize elements, so a row that asks for more than its block
    // holds gets zeros appended.
    in.resize(std::max<std::size_t>(in.size(), c.inSize));
    Bytes out(c.outSize, 0xEE);
    EXPECT_EQ(AnswerSmartControl(c.code, std::span(in).first(c.inSize), out, disk),
              (ControlAnswer{false, c.error, 0, 0}))
        << c.code << " in " << c.inSize << " out " << c.outSize;
    EXPECT_TRUE(disk.Sent().empty());
    EXPECT_EQ(disk.keptIdentifyRequests, 0);
    EXPECT_EQ(out, Bytes(c.outSize, 0xEE));
  }
}

// The version probe sends the device nothing: the drive query reads only
// whether it succeeded.
TEST(SmartControl, GetVersionAnswersWithoutACommandToTheDevice) {
  struct Case {
    const char* name;
    std::optional<std::uint8_t> keptWord82;  // the identify data libata keeps, where it keeps any
    bool takesScsiCommands;
    ControlAnswer answer;
    std::uint8_t capabilities;
  };
  // Bit 0 of the kept word decides the capabilities: 21h has it set and gives 05h, 20h has it
  // clear and gives 01h. Without kept data the answer is 05h if the kernel carries SCSI commands
  // to the device, and the call fails if it does not.
  const Case cases[] = {
      {"libata's disk with SMART", 0x21, true, {true, 0, 24, 0}, 0x05},
      {"libata's disk without SMART", 0x20, true, {true, 0, 24, 0}, 0x01},
      // Whether it takes ATA PASS-THROUGH, its first command tells.
      {"another SCSI target (a bridge, a SAS HBA, a SCSI disk)", std::nullopt, true, {true, 0, 24, 0}, 0x05},
      {"no SCSI at all (NVMe, virtio)", std::nullopt, false, {false, win32::ERROR_INVALID_FUNCTION, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    FakeDisk disk;
    if (c.keptWord82) {
      // The sector starts out as zeros, so the one byte set below is the only thing that can tell
      // the disks apart. Word 82 begins at byte 2 * 82 = 164.
      disk.keptIdentify.emplace();
      (*disk.keptIdentify)[164] = *c.keptWord82;  // word 82, bit 0: SMART
    }
    disk.takesScsiCommands = c.takesScsiCommands;
    Bytes out(24, 0xEE);
    EXPECT_EQ(AnswerSmartControl(win32::SMART_GET_VERSION, {}, out, disk), c.answer) << c.name;
    // A failed probe must leave all 24 bytes at EEh. A successful one writes them all, the
    // reserved ones as 0.
    EXPECT_EQ(out, c.answer.succeeded ? VersionAnswer(0x01, c.capabilities) : Bytes(24, 0xEE)) << c.name;
    EXPECT_TRUE(disk.Sent().empty()) << c.name;
  }
}

TEST(SmartControl, OtherControlCodesAreInvalidFunctions) {
  FakeDisk disk;
  Bytes in = SmartBlock(0xD8);
  Bytes out(528, 0);
  // The block and the output size would suit an enable command, so the code alone causes the
  // refusal. 0007C080h and 0007C08Ch lie 4 below SMART_SEND_DRIVE_COMMAND and 4 above
  // SMART_RCV_DRIVE_DATA, which catches a comparison by range instead of by exact value.
  for (const win32::DWORD code : {0x00070000u, 0x0004D004u, 0x0007C080u, 0x0007C08Cu, 0u}) {
    EXPECT_EQ(AnswerSmartControl(code, in, out, disk), (ControlAnswer{false, win32::ERROR_INVALID_FUNCTION, 0, 0}));
  }
  EXPECT_TRUE(disk.Sent().empty());
}

}  // namespace
}  // namespace linux_disk
