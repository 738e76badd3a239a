#include "drive_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "simulated_driver.h"

namespace drive_identification {
namespace {

using simulated::FailsAt;
using Bytes = std::vector<std::uint8_t>;

// A SENDCMDINPARAMS block as the driver must receive it: the buffer size
// (0, or 512 for the identify data), the IDEREGS (features, count, number,
// cylinder low and high, drive/head, command, reserved), the drive number,
// then 19 reserved bytes.
Bytes Block(std::initializer_list<std::uint8_t> named) {
  // Bytes past the named ones stay zero, so the two builders below list only the first 13 of the
  // 32.
  Bytes block(32, 0);
  std::copy(named.begin(), named.end(), block.begin());
  return block;
}

// SMART enable: command 0xB0 with feature 0xD8 and the cylinder values 0x4F and 0xC2 that SMART
// commands carry. It returns no data, so the buffer size is 0.
Bytes EnableBlock(std::uint8_t head, std::uint8_t drive) {
  return Block({0, 0, 0, 0, 0xD8, 0x01, 0x01, 0x4F, 0xC2, head, 0xB0, 0x00, drive});
}

// Identify, command 0xEC. The size 512 is stored low byte first, hence 0x00, 0x02 at the front.
Bytes IdentifyBlock(std::uint8_t head, std::uint8_t drive) {
  return Block({0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, head, 0xEC, 0x00, drive});
}

class DriveQuery : public ::testing::Test {
 protected:
  void SetUp() override { driver.Reset(); }
  void TearDown() override { EXPECT_EQ(driver.OpenHandles(), 0) << "a handle was left open"; }

  // The names in call order, so that a test can compare the whole sequence and catch an extra or
  // missing call.
  std::vector<std::string> FunctionsCalled() const {
    std::vector<std::string> names;
    for (const auto& call : driver.Calls()) names.push_back(call.function);
    return names;
  }

  simulated::Driver& driver = simulated::TheDriver();
};

TEST_F(DriveQuery, IdentifiesADriveOnTheNtFamily) {
  driver.SetDrive(1,
                  simulated::Drive{.answer = simulated::IdentifyAnswerFor("WDC WD10EZEX-08WN4A0", "WD-WCC6Y1234567")});
  const DriveRecord record = QueryDrive(1);

  EXPECT_EQ(record.kind, DriveKind::Identified);
  // The fields come back untrimmed at full width: 20 characters of model and 20 spaces make 40, 15
  // of serial and 5 spaces make 20.
  EXPECT_EQ(record.model, u"WDC WD10EZEX-08WN4A0" + std::u16string(20, u' '));
  EXPECT_EQ(record.serial, u"WD-WCC6Y1234567" + std::u16string(5, u' '));

  EXPECT_EQ(FunctionsCalled(), (std::vector<std::string>{"GetVersionExA", "CreateFileA", "DeviceIoControl",
                                                         "DeviceIoControl", "DeviceIoControl", "CloseHandle"}));
  const auto version = driver.CallsTo("GetVersionExA");
  // The size of OSVERSIONINFOA: five 4-byte fields and a 128-byte string. Windows rejects the call
  // when the size field is wrong.
  EXPECT_EQ(version[0].versionInfoSize, 148u);

  const auto open = driver.CallsTo("CreateFileA")[0];
  EXPECT_EQ(open.path, "\\\\.\\PhysicalDrive1");
  // Read and write access, shared for both, opening an existing device only.
  EXPECT_EQ(open.access, 0xC0000000u);
  EXPECT_EQ(open.share, 3u);
  EXPECT_EQ(open.disposition, 3u);
  EXPECT_EQ(open.flags, 0u);
  EXPECT_TRUE(open.securityAttributesNull);
  EXPECT_TRUE(open.templateNull);

  const auto io = driver.CallsTo("DeviceIoControl");
  // The SMART version probe, which takes no input and fills a 24-byte block; that block must be
  // zeroed beforehand.
  EXPECT_EQ(io[0].code, 0x00074080u);
  EXPECT_TRUE(io[0].inBufferNull);
  EXPECT_EQ(io[0].inSize, 0u);
  EXPECT_EQ(io[0].outSize, 24u);
  EXPECT_EQ(io[0].outBefore, std::vector<std::uint8_t>(24, 0));
  EXPECT_TRUE(io[0].bytesReturnedGiven);
  EXPECT_TRUE(io[0].overlappedNull);
  EXPECT_EQ(io[1].in, EnableBlock(0xA0, 1));
  EXPECT_EQ(io[2].in, IdentifyBlock(0xA0, 1));
  // The three requests and the close must all use the handle the open returned.
  for (const auto& call : io) EXPECT_EQ(call.handle, open.returnedHandle);
  EXPECT_EQ(driver.CallsTo("CloseHandle")[0].handle, open.returnedHandle);
}

TEST_F(DriveQuery, WritesTheDriveNumberInPlainDecimalIntoThePath) {
  // Both ends of the accepted range, and 7 and 10 on either side of the step to two digits.
  for (const std::int32_t drive : {0, 7, 10, 255}) {
    driver.Reset();
    QueryDrive(drive);
    EXPECT_EQ(driver.CallsTo("CreateFileA")[0].path, "\\\\.\\PhysicalDrive" + std::to_string(drive));
  }
}

TEST_F(DriveQuery, RefusesNumbersThatNameNoDrive) {
  // A negative number written without its sign would name another drive.
  driver.SetDrive(1, simulated::Drive{.answer = simulated::IdentifyAnswerFor("M", "S")});
  // One below and one above the range, and the lowest 32-bit number, whose negation would
  // overflow. It is written as a subtraction because 2147483648 does not fit an int.
  for (const std::int32_t drive : {-1, 256, -2147483647 - 1}) {
    EXPECT_EQ(QueryDrive(drive), DriveRecord{});
  }
  // The number is turned down before an open is even tried.
  EXPECT_TRUE(driver.CallsTo("CreateFileA").empty());
}

TEST_F(DriveQuery, EachFailingStepGivesTheEmptyRecordAndClosesTheDevice) {
  struct Case {
    FailsAt failsAt;
    std::size_t ioCalls;
  };
  // The failing step is the last request sent: the probe is the first, the enable the second, the
  // identify the third. The device was opened in each case, so it must be closed exactly once.
  for (const Case& c : {Case{FailsAt::VersionProbe, 1}, Case{FailsAt::Enable, 2}, Case{FailsAt::Identify, 3}}) {
    SCOPED_TRACE(static_cast<int>(c.failsAt));
    driver.Reset();
    // The drive would answer an identify request; the earlier step still decides.
    driver.SetDrive(0, simulated::Drive{.failsAt = c.failsAt, .answer = simulated::IdentifyAnswerFor("M", "S")});
    EXPECT_EQ(QueryDrive(0), DriveRecord{});
    EXPECT_EQ(driver.CallsTo("DeviceIoControl").size(), c.ioCalls);
    ASSERT_EQ(driver.CallsTo("CloseHandle").size(), 1u);
    EXPECT_EQ(driver.OpenHandles(), 0);
  }
}

TEST_F(DriveQuery, ADriveThatDoesNotOpenGivesTheEmptyRecordWithoutFurtherCalls) {
  driver.SetDrive(2, simulated::Drive{.failsAt = FailsAt::Open});
  EXPECT_EQ(QueryDrive(2), DriveRecord{});
  EXPECT_EQ(QueryDrive(3), DriveRecord{});  // no disk at all
  // Each query asks for the version again and stops at the failed open: no request follows, and
  // there is no handle to close.
  EXPECT_EQ(FunctionsCalled(),
            (std::vector<std::string>{"GetVersionExA", "CreateFileA", "GetVersionExA", "CreateFileA"}));
}

// The last error right after the failing call tells a refusal for lack of
// rights from a drive that is absent or no ATA disk, and the refusal names
// the device and the reason the platform gives; the record is the empty one
// either way.
TEST_F(DriveQuery, TellsADriveRefusedForLackOfRightsAtAnyStep) {
  struct Case {
    const char* name;
    std::optional<simulated::Drive> drive;  // none: no disk behind the number
    bool refused;
  };
  const auto failing = [](FailsAt step, win32::DWORD error) {
    return simulated::Drive{.failsAt = step, .error = error, .answer = simulated::IdentifyAnswerFor("M", "S")};
  };
  const Case cases[] = {
      {"refused at the open", failing(FailsAt::Open, win32::ERROR_ACCESS_DENIED), true},
      {"refused at the version probe", failing(FailsAt::VersionProbe, win32::ERROR_ACCESS_DENIED), true},
      {"refused at the enable", failing(FailsAt::Enable, win32::ERROR_ACCESS_DENIED), true},
      {"refused at the identify", failing(FailsAt::Identify, win32::ERROR_ACCESS_DENIED), true},
      {"no disk", std::nullopt, false},
      {"an open failing otherwise", failing(FailsAt::Open, win32::ERROR_GEN_FAILURE), false},
      {"no ATA disk: the probe not supported", failing(FailsAt::VersionProbe, win32::ERROR_NOT_SUPPORTED), false},
      {"identified", simulated::Drive{.answer = simulated::IdentifyAnswerFor("M", "S")}, false},
  };
  const drive_identification::CallFailure refusal{"\\\\.\\PhysicalDrive1", "simulated error 5"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver.Reset();
    // A refusal of the drive before is not this one's.
    driver.SetDrive(0, failing(FailsAt::Open, win32::ERROR_ACCESS_DENIED));
    if (c.drive) driver.SetDrive(1, *c.drive);
    std::optional<drive_identification::CallFailure> told;
    QueryDrive(0, told);
    ASSERT_TRUE(told);
    const DriveRecord record = QueryDrive(1, told);
    EXPECT_EQ(told, c.refused ? std::optional(refusal) : std::nullopt);
    EXPECT_EQ(record.kind,
              c.drive && c.drive->failsAt == FailsAt::Nothing ? DriveKind::Identified : DriveKind::NotIdentified);
    EXPECT_EQ(record, QueryDrive(1));
  }
}

// The success of the requests makes a drive identified, not what the answer holds. The NULs stay
// in the fields at full width, 40 and 20.
TEST_F(DriveQuery, AZeroFilledAnswerStillIdentifiesTheDrive) {
  driver.SetDrive(0, simulated::Drive{.answer = IdentifyAnswer{}});
  const DriveRecord record = QueryDrive(0);
  EXPECT_EQ(record.kind, DriveKind::Identified);
  EXPECT_EQ(record.model, std::u16string(40, u'\0'));
  EXPECT_EQ(record.serial, std::u16string(20, u'\0'));
}

// The last two cases keep 10 and 2 and change only the call's result, to 0 and to 2: neither may
// count as the NT family. This test has no fixture, so it resets the driver itself.
TEST(IsNtFamily, IsTrueFromNt4On) {
  struct Case {
    simulated::Version version;
    bool nt;
  };
  for (const Case& c :
       {Case{simulated::kWindows10, true}, Case{simulated::kWindowsNt4, true}, Case{simulated::kWindowsNt351, false},
        Case{simulated::kWindows98, false}, Case{{0, 10, 2}, false}, Case{{2, 10, 2}, false}}) {
    SCOPED_TRACE(::testing::Message() << c.version.result << " " << c.version.major << " " << c.version.platformId);
    simulated::TheDriver().Reset();
    simulated::TheDriver().SetVersion(c.version);
    EXPECT_EQ(IsNtFamily(), c.nt);
  }
}

TEST_F(DriveQuery, OnTheOlderFamilyEveryDriveOpensTheSmartDeviceAndIsToldApartByItsBlocks) {
  // Only drives 0 and 1 exist here. Drives 2 to 7 repeat the same two head values, so the drive
  // number in the block is what keeps drive 2 from being answered as drive 0.
  for (std::int32_t drive = 0; drive < 8; ++drive) {
    driver.Reset();
    driver.SetVersion(simulated::kWindows98);
    driver.SetDrive(0, simulated::Drive{.answer = simulated::IdentifyAnswerFor("MASTER", "S0")});
    driver.SetDrive(1, simulated::Drive{.answer = simulated::IdentifyAnswerFor("SLAVE", "S1")});
    const DriveRecord record = QueryDrive(drive);
    SCOPED_TRACE(drive);

    const auto open = driver.CallsTo("CreateFileA");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].path, "\\\\.\\SMARTVSD");
    // Unlike a physical drive, this device is opened with no access rights, no sharing and
    // disposition 1, CREATE_NEW.
    EXPECT_EQ(open[0].access, 0u);
    EXPECT_EQ(open[0].share, 0u);
    EXPECT_EQ(open[0].disposition, 1u);
    EXPECT_EQ(open[0].flags, 0u);

    // The single SMART device tells master from slave by the head value.
    const std::uint8_t head = drive % 2 == 1 ? 0xB0 : 0xA0;
    const auto io = driver.CallsTo("DeviceIoControl");
    // At least the probe and the enable were sent; without this check io[1] could read past the
    // end.
    ASSERT_GE(io.size(), 2u);
    EXPECT_EQ(io[1].in, EnableBlock(head, static_cast<std::uint8_t>(drive)));

    if (drive <= 1) {
      ASSERT_EQ(io.size(), 3u);
      EXPECT_EQ(io[2].in, IdentifyBlock(head, static_cast<std::uint8_t>(drive)));
      EXPECT_EQ(record.kind, DriveKind::Identified);
      // Six characters are compared, so the shorter name takes in one space of its padding.
      EXPECT_EQ(record.model.substr(0, 6), drive == 0 ? u"MASTER" : u"SLAVE ");
    } else {
      EXPECT_EQ(record, DriveRecord{});
    }
    EXPECT_EQ(driver.OpenHandles(), 0);
  }
}

TEST_F(DriveQuery, OnTheOlderFamilyASmartDeviceThatDoesNotAnswerGivesTheEmptyRecord) {
  driver.SetVersion(simulated::kWindows98);
  driver.SetDrive(0, simulated::Drive{.answer = simulated::IdentifyAnswerFor("M", "S")});
  driver.SetSmartVsd(false);
  EXPECT_EQ(QueryDrive(0), DriveRecord{});
  driver.SetSmartVsd(true, false);
  EXPECT_EQ(QueryDrive(0), DriveRecord{});
  // The driver is not reset between the two queries, so this counts both: just one of them got a
  // handle to close.
  EXPECT_EQ(driver.CallsTo("CloseHandle").size(), 1u);
}

}  // namespace
}  // namespace drive_identification
