// Replacing the ID file on Windows: an existing file keeps what users and
// tools gave it, and a replace that fails leaves it as it was, with nothing
// beside it.

#include <gtest/gtest.h>
#include <windows.h>

#include "id_file.h"
#include "scratch_folder.h"
#include "test_files.h"

using namespace hddid::report;

namespace {

namespace fs = std::filesystem;

constexpr char kOldContent[] = "OLD MODEL\r\nOLD SERIAL\r\n";
constexpr char kNewContent[] = "MODEL\r\nSERIAL\r\n";

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

class ReplacingTheIdFile : public ::testing::Test {
 protected:
  void SetUp() override { WriteBytes(target, kOldContent); }

  ScratchFolder folder;
  const fs::path target = folder.Path() / L"HddID.txt";
};

TEST_F(ReplacingTheIdFile, KeepsTheOldFilesAttributesAndCreationTime) {
  if (UnderWine()) GTEST_SKIP() << "Wine's ReplaceFileW carries neither attributes nor times over";
  const HANDLE old = CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(old, INVALID_HANDLE_VALUE);
  const FILETIME created{0x12345678u, 0x01D00000u};  // in 2014
  ASSERT_TRUE(SetFileTime(old, &created, nullptr, nullptr));
  CloseHandle(old);
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));

  ReplaceFileContents(target, kNewContent);

  EXPECT_EQ(ReadBytes(target), kNewContent);
  WIN32_FILE_ATTRIBUTE_DATA now{};
  ASSERT_TRUE(GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &now));
  EXPECT_NE(now.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN, 0u) << "attributes " << now.dwFileAttributes;
  EXPECT_EQ(now.ftCreationTime.dwHighDateTime, created.dwHighDateTime);
  EXPECT_EQ(now.ftCreationTime.dwLowDateTime, created.dwLowDateTime);
  EXPECT_EQ(NamesIn(folder.Path()), std::set<std::wstring>{L"HddID.txt"});
}

TEST_F(ReplacingTheIdFile, CreatesTheFileWhereThereIsNone) {
  fs::remove(target);
  ReplaceFileContents(target, kNewContent);
  EXPECT_EQ(ReadBytes(target), kNewContent);
  EXPECT_EQ(NamesIn(folder.Path()), std::set<std::wstring>{L"HddID.txt"});
}

TEST_F(ReplacingTheIdFile, LeavesTheOldFileAsItWasWhenTheReplaceFails) {
  struct Case {
    const char* name;
    // Keeps the old file from being replaced; returns a handle to close afterwards, or null.
    HANDLE (*block)(const fs::path& target);
  };
  const Case cases[] = {
      {"open elsewhere without sharing",
       [](const fs::path& old) {
         return CreateFileW(old.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
       }},
      {"read-only",
       [](const fs::path& old) -> HANDLE {
         SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_READONLY);
         return nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HANDLE held = c.block(target);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_THROW(ReplaceFileContents(target, kNewContent), IdFileError);
    if (held != nullptr) CloseHandle(held);
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadBytes(target), kOldContent);
    EXPECT_EQ(NamesIn(folder.Path()), std::set<std::wstring>{L"HddID.txt"});
  }
}

// ReplaceFileW removes what is at its backup name and fails on a folder
// there: the old file is kept under a fresh name of its own, and whatever
// someone put at the usual one stays as it was.
TEST_F(ReplacingTheIdFile, LeavesWhatIsAtTheUsualBackupNameAlone) {
  const fs::path backup = folder.Path() / L"HddID.txt.tmp.old";
  struct Case {
    const char* name;
    void (*put)(const fs::path& at);
    bool (*unchanged)(const fs::path& at);
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& at) { fs::create_directory(at); },
       [](const fs::path& at) { return fs::is_directory(at) && fs::is_empty(at); }},
      {"a file", [](const fs::path& at) { WriteBytes(at, "planted"); },
       [](const fs::path& at) { return ReadBytes(at) == "planted"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(target, kOldContent);
    c.put(backup);
    ReplaceFileContents(target, kNewContent);
    EXPECT_EQ(ReadBytes(target), kNewContent);
    EXPECT_TRUE(c.unchanged(backup));
    EXPECT_EQ(NamesIn(folder.Path()), (std::set<std::wstring>{L"HddID.txt", L"HddID.txt.tmp.old"}));
    fs::remove_all(backup);
  }
}

}  // namespace
