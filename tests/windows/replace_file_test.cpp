// Replacing the ID file on Windows: an existing file keeps what users and
// tools gave it, and a replace that fails leaves it as it was, with nothing
// beside it.

#include <gtest/gtest.h>
#include <windows.h>

#include "id_file.h"
#include "scratch_folder.h"
#include "test_files.h"

using namespace report;

namespace {

namespace fs = std::filesystem;

constexpr char kOldContent[] = "OLD MODEL\r\nOLD SERIAL\r\n";
constexpr char kNewContent[] = "MODEL\r\nSERIAL\r\n";

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Under Wine, the host's path of a Windows one.
std::string HostPath(const fs::path& path) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  const auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (toUnix == nullptr) return {};
  char* unix = toUnix(path.c_str());
  if (unix == nullptr) return {};
  std::string result(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return result;
}

// Under Wine, starts a program of the host (Wine starts its executables
// too). Wine gives no handle to wait for its end.
void StartOnHost(std::wstring commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

// Whether names may be made and removed in the folder: a probe file is made
// and removed (one that an earlier try could not remove is removed first).
bool CanChange(const fs::path& folder) {
  const fs::path probe = folder / L"probe";
  if (GetFileAttributesW(probe.c_str()) != INVALID_FILE_ATTRIBUTES) return DeleteFileW(probe.c_str()) != 0;
  const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return DeleteFileW(probe.c_str()) != 0;
}

// A folder where nothing may be created or removed while this lives, made
// so by the host: Linux's immutable folder, whose files may still be
// written, as a folder whose ACL lets users write the ID file but create
// nothing is on Windows.
class FolderWithoutCreation {
 public:
  explicit FolderWithoutCreation(const fs::path& folder) : folder_(folder) {
    const std::string host = HostPath(folder);
    hostPath_ = std::wstring(host.begin(), host.end());
    if (host.empty()) return;
    StartOnHost(L"/usr/bin/chattr +i \"" + hostPath_ + L"\"");
    made_ = Awaits(folder, false);
  }
  ~FolderWithoutCreation() {
    if (hostPath_.empty()) return;
    StartOnHost(L"/usr/bin/chattr -i \"" + hostPath_ + L"\"");
    Awaits(folder_, true);
  }
  FolderWithoutCreation(const FolderWithoutCreation&) = delete;
  FolderWithoutCreation& operator=(const FolderWithoutCreation&) = delete;
  bool Made() const { return made_; }

 private:
  // Waits up to five seconds for the host's program to have its effect.
  static bool Awaits(const fs::path& folder, bool changeable) {
    for (int tries = 0; tries < 500; ++tries) {
      if (CanChange(folder) == changeable) return true;
      Sleep(10);
    }
    return false;
  }

  fs::path folder_;
  std::wstring hostPath_;
  bool made_ = false;
};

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

// Where no new file may be made beside it, a file the user may write is
// rewritten in place; a read-only one is refused and stays as it was.
TEST_F(ReplacingTheIdFile, RewritesAWritableFileInPlaceWhereNoNewFileMayBeMade) {
  if (!UnderWine()) GTEST_SKIP() << "the folder is made so by Wine's host";
  struct Case {
    const char* name;
    DWORD attributes;
    bool replaced;
  };
  const Case cases[] = {{"a writable file", FILE_ATTRIBUTE_NORMAL, true},
                        {"a read-only file", FILE_ATTRIBUTE_READONLY, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(target, kOldContent);
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), c.attributes));
    {
      const FolderWithoutCreation locked(folder.Path());
      if (!locked.Made()) GTEST_SKIP() << "the host cannot make a folder immutable here";
      if (c.replaced) {
        EXPECT_NO_THROW(ReplaceFileContents(target, kNewContent));
      } else {
        EXPECT_THROW(ReplaceFileContents(target, kNewContent), IdFileError);
      }
    }
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadBytes(target), c.replaced ? kNewContent : kOldContent);
    EXPECT_EQ(NamesIn(folder.Path()), std::set<std::wstring>{L"HddID.txt"});
  }
}

}  // namespace
