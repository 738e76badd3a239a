// The chain's kernel32 calls as the Windows program makes them, forwarded
// to kernel32 itself: the last error of a failed call reaches the chain,
// which tells a drive refused for lack of rights by it, in the system's
// words.

#include "kernel32.h"

// Taken before <windows.h>, whose macros would rewrite the chain's names.
constexpr win32::DWORD kAccessDenied = win32::ERROR_ACCESS_DENIED;

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "drive_query.h"

namespace {

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

win32::HANDLE OpenForReadingAndWriting(const std::string& path) {
  return win32::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
}

TEST(Kernel32, GivesTheChainTheLastErrorOfAFailedOpen) {
  char windows[MAX_PATH] = {};
  ASSERT_GT(GetSystemWindowsDirectoryA(windows, MAX_PATH), 0u);
  struct Case {
    std::string path;
    win32::DWORD error;
  };
  // A folder opened as a file is refused as a drive without the rights is.
  const Case cases[] = {{windows, kAccessDenied}, {std::string(windows) + "\\no such file", ERROR_FILE_NOT_FOUND}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SetLastError(0);
    EXPECT_EQ(OpenForReadingAndWriting(c.path), win32::InvalidHandleValue());
    EXPECT_EQ(win32::GetLastError(), c.error);
    // The path as given, and the system's message for the error, not its number.
    const drive_identification::CallFailure failure = drive_identification::DescribeLastFailure(c.path.c_str());
    EXPECT_EQ(failure.device, c.path);
    EXPECT_FALSE(failure.reason.empty());
    EXPECT_EQ(failure.reason.find(std::to_string(c.error)), std::string::npos) << failure.reason;
  }
}

// Wine opens \\.\PhysicalDrive0 for anyone and answers its SMART version
// request with ERROR_NOT_SUPPORTED; drives 1 to 7 are not found. Nothing is
// identified and nothing refused, so a start there succeeds.
TEST(Kernel32, UnderWineNoDriveIsRefused) {
  if (!UnderWine()) GTEST_SKIP() << "what a real Windows refuses depends on the user's rights";
  for (std::int32_t drive = 0; drive < 8; ++drive) {
    SCOPED_TRACE(drive);
    std::optional<drive_identification::CallFailure> refusal;
    EXPECT_EQ(QueryDrive(drive, refusal).kind, drive_identification::DriveKind::NotIdentified);
    EXPECT_EQ(refusal, std::nullopt);
  }
}

}  // namespace
