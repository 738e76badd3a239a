/*
 * Checks the SMART request blocks byte for byte, then the two functions that send them through a
 * simulated driver. The block tests need no device; the fixture's tests share a handle to drive 0,
 * opened anew before each one. They compare what the driver received with the expected blocks, and
 * check what becomes of the record when a request fails or its answer is short.
 */
#include "smart_requests.h"

#include <gtest/gtest.h>

#include "simulated_driver.h"

namespace drive_identification {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const CommandBlock& block) { return {block.begin(), block.end()}; }

// Joins the parts of a block, so that each expected value shows its fields apart: 4 + 8 + 1 + 19
// bytes make 32.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// SENDCMDINPARAMS for drive 0 on the NT family, byte by byte: the buffer
// size, the IDEREGS (features, count, number, cylinder low and high,
// drive/head, command, reserved), the drive number and 19 reserved bytes.
const Bytes kEnableBlockDrive0 =
    Concat({{0, 0, 0, 0}, {0xD8, 0x01, 0x01, 0x4F, 0xC2, 0xA0, 0xB0, 0x00}, {0x00}, Bytes(19, 0)});
// Differs from the enable block in the size, 512 with its low byte first, and in the registers: no
// feature, no cylinder values, command 0xEC.
const Bytes kIdentifyBlockDrive0 =
    Concat({{0x00, 0x02, 0x00, 0x00}, {0x00, 0x01, 0x01, 0x00, 0x00, 0xA0, 0xEC, 0x00}, {0x00}, Bytes(19, 0)});

TEST(DriveHeadValue, FollowsTheDriveNumberOnlyOnTheOlderFamily) {
  struct Case {
    std::int32_t drive;
    bool nt;
    std::uint8_t head;
  };
  // On the older family an odd number gives 0xB0 and an even one 0xA0, so 3 and 7 give 0xB0 and 0
  // and 2 give 0xA0. On the NT family the same numbers all give 0xA0.
  for (const Case& c : {Case{3, true, 0xA0}, Case{3, false, 0xB0}, Case{2, true, 0xA0}, Case{2, false, 0xA0},
                        Case{0, false, 0xA0}, Case{7, false, 0xB0}, Case{7, true, 0xA0}}) {
    SCOPED_TRACE(::testing::Message() << "drive " << c.drive << (c.nt ? " NT" : " older"));
    EXPECT_EQ(DriveHeadValue(c.drive, c.nt), c.head);
    // Byte 9 is the drive/head register: four size bytes, then five registers before it.
    EXPECT_EQ(BuildEnableBlock(c.drive, c.nt)[9], c.head);
    EXPECT_EQ(BuildIdentifyBlock(0xEC, c.drive, c.nt)[9], c.head);
  }
}

TEST(CommandBlocks, AreLaidOutByteForByte) {
  EXPECT_EQ(ToBytes(BuildEnableBlock(1, false)),
            Concat({{0, 0, 0, 0}, {0xD8, 0x01, 0x01, 0x4F, 0xC2, 0xB0, 0xB0, 0x00}, {0x01}, Bytes(19, 0)}));
  EXPECT_EQ(ToBytes(BuildIdentifyBlock(0xEC, 0, true)),
            Concat({{0x00, 0x02, 0x00, 0x00}, {0x00, 0x01, 0x01, 0x00, 0x00, 0xA0, 0xEC, 0x00}, {0x00}, Bytes(19, 0)}));
  // On the NT family the head stays 0xA0 for drive 6; the number shows only in the byte after the
  // registers.
  EXPECT_EQ(ToBytes(BuildEnableBlock(6, true)),
            Concat({{0, 0, 0, 0}, {0xD8, 0x01, 0x01, 0x4F, 0xC2, 0xA0, 0xB0, 0x00}, {0x06}, Bytes(19, 0)}));
  // The command register is the caller's.
  EXPECT_EQ(ToBytes(BuildIdentifyBlock(0xA1, 5, false)),
            Concat({{0x00, 0x02, 0x00, 0x00}, {0x00, 0x01, 0x01, 0x00, 0x00, 0xB0, 0xA1, 0x00}, {0x05}, Bytes(19, 0)}));
}

class SmartRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first, since it would drop a drive set before it. The open below is recorded
    // too, which is why the tests pick out the DeviceIoControl calls.
    driver.Reset();
    driver.SetDrive(0, simulated::Drive{.answer = simulated::IdentifyAnswerFor("MODEL", "SERIAL")});
    device = win32::CreateFileA("\\\\.\\PhysicalDrive0", 0, 0, nullptr, win32::OPEN_EXISTING, 0, nullptr);
  }
  simulated::Driver& driver = simulated::TheDriver();
  win32::HANDLE device = nullptr;
};

TEST_F(SmartRequests, EnableSendsItsBlockWithTheSendControlCode) {
  ASSERT_TRUE(SendSmartEnable(device, 0, true));
  const auto calls = driver.CallsTo("DeviceIoControl");
  ASSERT_EQ(calls.size(), 1u);
  const simulated::Call& call = calls[0];
  EXPECT_EQ(call.handle, device);
  // The control code that sends a drive command without reading data back; identify uses the
  // receive code 0x0007C088 instead.
  EXPECT_EQ(call.code, 0x0007C084u);
  EXPECT_EQ(call.inSize, 32u);
  EXPECT_EQ(call.in, kEnableBlockDrive0);
  // Room for the 16-byte answer header alone, zeroed before the call.
  EXPECT_EQ(call.outSize, 16u);
  EXPECT_EQ(call.outBefore, Bytes(16, 0));
  EXPECT_TRUE(call.bytesReturnedGiven);
  EXPECT_TRUE(call.overlappedNull);
}

TEST_F(SmartRequests, IdentifySendsItsBlockWithTheReceiveControlCode) {
  DriveRecord record;
  ASSERT_TRUE(ReadIdentifyData(device, 0xEC, 0, true, record));
  const auto calls = driver.CallsTo("DeviceIoControl");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, 0x0007C088u);
  EXPECT_EQ(calls[0].in, kIdentifyBlockDrive0);
  // The 16-byte header and 512 bytes of identify data.
  EXPECT_EQ(calls[0].outSize, 528u);
  EXPECT_TRUE(calls[0].bytesReturnedGiven);
  EXPECT_TRUE(calls[0].overlappedNull);
  EXPECT_EQ(record.model.substr(0, 6), u"MODEL ");
  EXPECT_EQ(record.serial.substr(0, 7), u"SERIAL ");
}

TEST_F(SmartRequests, FailuresAreReportedAndLeaveTheRecordUntouched) {
  driver.SetDrive(0, simulated::Drive{.failsAt = simulated::FailsAt::Enable});
  EXPECT_FALSE(SendSmartEnable(device, 0, true));
  // Setting the drive again replaces the fault, while the device handle from SetUp stays in use.
  driver.SetDrive(0, simulated::Drive{.failsAt = simulated::FailsAt::Identify});
  // The record starts with recognisable old values, so that a partial write or a clearing on
  // failure would show.
  DriveRecord record{DriveKind::Identified, u"old serial", u"old model"};
  const DriveRecord before = record;
  EXPECT_FALSE(ReadIdentifyData(device, 0xEC, 0, true, record));
  EXPECT_EQ(record, before);
}

TEST_F(SmartRequests, AShortOrEmptyAnswerIsStillDecoded) {
  // The driver writes only the header and 60 data bytes: the serial field and
  // part of the model. The rest of the buffer stays as the chain zeroed it.
  simulated::Drive drive{.answer = simulated::IdentifyAnswerFor("LONGMODELNAME", "SER")};
  // The model starts at data byte 54, so 60 bytes reach only its first six characters, "LONGMO";
  // the other 34 stay NUL. The serial, ending at byte 39, arrives whole.
  drive.identifyBytesWritten = 16 + 60;
  driver.SetDrive(0, drive);
  DriveRecord record;
  ASSERT_TRUE(ReadIdentifyData(device, 0xEC, 0, true, record));
  EXPECT_EQ(record.serial, u"SER" + std::u16string(17, u' '));
  EXPECT_EQ(record.model, u"LONGMO" + std::u16string(34, u'\0'));

  // The request succeeds with nothing written. The record still holds the previous texts, and NULs
  // must replace them in full.
  driver.SetDrive(0, simulated::Drive{.answer = IdentifyAnswer{}, .identifyBytesWritten = 0});
  ASSERT_TRUE(ReadIdentifyData(device, 0xEC, 0, true, record));
  EXPECT_EQ(record.model, std::u16string(40, u'\0'));
  EXPECT_EQ(record.serial, std::u16string(20, u'\0'));
}

}  // namespace
}  // namespace drive_identification
