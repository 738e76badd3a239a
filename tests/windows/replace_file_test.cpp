// Replacing the ID file on Windows: an existing file keeps what users and
// tools gave it, and a replace that fails leaves it as it was, with nothing
// beside it.

#include <aclapi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "id_file.h"
#include "leftovers.h"
#include "opened_folder.h"
#include "platform_calls.h"
#include "scratch_folder.h"
#include "test_files.h"
#include "wide_text.h"

using namespace report;

namespace {

namespace fs = std::filesystem;

constexpr char kOldContent[] = "OLD MODEL\r\nOLD SERIAL\r\n";
constexpr char kNewContent[] = "MODEL\r\nSERIAL\r\n";

// As a start writes the file: its folder opened, and what killed starts
// left there put right, then the file replaced.
void ReplaceAt(const fs::path& file, std::string_view bytes) {
  ReplaceFileContents(OpenFolder(file.parent_path()), Utf8FromWide(file.filename().native()), bytes);
}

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

// Under Wine, runs a program of the host and waits up to five seconds for
// what it does to show.
bool OnHost(const std::wstring& commandLine, const std::function<bool()>& done) {
  if (!UnderWine()) return false;
  StartOnHost(commandLine);
  for (int tries = 0; tries < 500; ++tries) {
    if (done()) return true;
    Sleep(10);
  }
  return false;
}

std::wstring Quoted(const fs::path& path) {
  const std::string host = HostPath(path);
  return L"\"" + std::wstring(host.begin(), host.end()) + L"\"";
}

// Under Wine, a Unix link at `at` to `to`, made by the host, and removed
// by it before what it leads to (a scratch folder's removal from the
// Windows side would follow it).
class HostLink {
 public:
  HostLink(const fs::path& to, const fs::path& at) : at_(at) {
    made_ = OnHost(L"/bin/ln -s " + Quoted(to) + L" " + Quoted(at), [&] { return Visible(); });
  }
  // Only while it is still a link: the program may have replaced it.
  ~HostLink() {
    if (made_ && IsLink()) OnHost(L"/bin/rm -f " + Quoted(at_), [&] { return !Visible(); });
  }
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;
  bool Made() const { return made_; }

 private:
  bool Visible() const { return GetFileAttributesW(at_.c_str()) != INVALID_FILE_ATTRIBUTES; }
  bool IsLink() const {
    const EntryKind kind = OpenedFolder(at_.parent_path().native()).LookAt(at_.filename().native()).kind;
    return kind == EntryKind::Link || kind == EntryKind::LinkToFolder;
  }
  fs::path at_;
  bool made_ = false;
};

// Adds an entry to the folder's ACL that lets everyone create files in it.
bool GiveEveryoneTheRightToAddFiles(const fs::path& folder) {
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  if (!CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size)) return false;
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = FILE_ADD_FILE;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.ptstrName = reinterpret_cast<wchar_t*>(everyone);
  PACL widened = nullptr;
  const bool given =
      SetEntriesInAclW(1, &access, acl, &widened) == ERROR_SUCCESS &&
      SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, widened, nullptr) == ERROR_SUCCESS;
  LocalFree(widened);
  LocalFree(descriptor);
  return given && !OpenedFolder(folder.native()).OnlyAdministratorsAndTheUserMayWrite();
}

// Whether names may be made and removed in the folder: a probe file is made
// (unless an earlier try left it) and removed. Under Wine a removal that
// the host refuses is reported as done, so the name must be gone after it.
bool CanChange(const fs::path& folder) {
  const fs::path probe = folder / L"probe";
  if (GetFileAttributesW(probe.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const HANDLE file =
        CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
  }
  DeleteFileW(probe.c_str());
  return GetFileAttributesW(probe.c_str()) == INVALID_FILE_ATTRIBUTES;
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

  ReplaceAt(target, kNewContent);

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
  ReplaceAt(target, kNewContent);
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
    EXPECT_THROW(ReplaceAt(target, kNewContent), IdFileError);
    if (held != nullptr) CloseHandle(held);
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadBytes(target), kOldContent);
    EXPECT_EQ(NamesIn(folder.Path()), std::set<std::wstring>{L"HddID.txt"});
  }
}

// A reader that lets others rename and remove the file does not keep it
// from being replaced, and the old file kept meanwhile goes with the
// reader's handle.
TEST_F(ReplacingTheIdFile, ReplacesAFileAReaderHoldsAndKeepsNoBackup) {
  const HANDLE reader =
      CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ReplaceAt(target, kNewContent);
  CloseHandle(reader);
  EXPECT_EQ(ReadBytes(target), kNewContent);
  EXPECT_EQ(NamesIn(folder.Path()), std::set<std::wstring>{L"HddID.txt"});
}

// What killed starts leave, as each kind of kill leaves it, then the next
// start: before anything else it puts a missing file's backup back (the
// newest), then removes the leftovers; names the program never gives stay.
TEST_F(ReplacingTheIdFile, PutsBackAndRemovesWhatKilledStartsLeft) {
  struct Placed {
    const wchar_t* name;
    const char* content;
  };
  struct Case {
    const char* name;
    std::vector<Placed> left;  // oldest first, the ID file among them if it is there
    const char* putBack;       // the ID file's content once the leftovers are dealt with
    std::set<std::wstring> staying;
  };
  const Case cases[] = {
      {"killed while the new file was written or flushed",
       {{L"HddID.txt", kOldContent}, {L"HddID.txt.tmp", "MODEL\r\nSER"}},
       kOldContent,
       {L"HddID.txt"}},
      {"killed inside the replacement, between its renames",
       {{L"HddID.txt.tmp.old", kOldContent}, {L"HddID.txt.tmp", kNewContent}},
       kOldContent,
       {L"HddID.txt"}},
      {"killed after the swap",
       {{L"HddID.txt.tmp.old", kOldContent}, {L"HddID.txt", kNewContent}},
       kNewContent,
       {L"HddID.txt"}},
      {"several kills, numbered names: the newest backup is put back",
       {{L"HddID.txt.tmp.old.4294967295", "OLDER\r\n"},
        {L"HddID.txt.tmp.old", kOldContent},
        {L"HddID.txt.tmp.0", kNewContent},
        {L"hddid.TXT.TMP.17", kNewContent}},
       kOldContent,
       {L"HddID.txt"}},
      {"names the program never gives",
       {{L"HddID.txt", kOldContent},
        {L"HddID.txt.tmp.007", "x"},
        {L"HddID.txt.tmp.4294967296", "x"},
        {L"HddID.txt.tmp.12345678901234567890123", "x"},
        {L"HddID.txt.tmp.old.01", "x"},
        {L"HddID.txt.tmpfile", "x"}},
       kOldContent,
       {L"HddID.txt", L"HddID.txt.tmp.007", L"HddID.txt.tmp.4294967296", L"HddID.txt.tmp.12345678901234567890123",
        L"HddID.txt.tmp.old.01", L"HddID.txt.tmpfile"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    const fs::path id = scratch.Path() / L"HddID.txt";
    FILETIME written{0x10000000u, 0x01D00000u};
    for (const Placed& placed : c.left) {
      const fs::path at = scratch.Path() / placed.name;
      WriteBytes(at, placed.content);
      const HANDLE file = CreateFileW(at.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
      CloseHandle(file);
      written.dwHighDateTime += 1;
    }

    const OpenedFolder opened(scratch.Path().native());
    PutBackAndRemoveLeftovers(opened, L"HddID.txt");
    EXPECT_EQ(NamesIn(scratch.Path()), c.staying);
    EXPECT_EQ(ReadBytes(id), c.putBack);

    ReplaceAt(id, kNewContent);
    EXPECT_EQ(ReadBytes(id), kNewContent);
    EXPECT_EQ(NamesIn(scratch.Path()), c.staying);
  }
}

// Under the program's names, only the files that were its own and are
// abandoned are removed: a folder, a file someone holds open and a link
// stay, and what the link leads to is not touched. The file's replacement
// takes other names for its new file and its backup. Where the file is
// missing, a backup that is held is not put back, and the file is made anew.
TEST_F(ReplacingTheIdFile, LeavesWhatIsNotAnAbandonedFileOfItsOwnAlone) {
  const fs::path elsewhere = folder.Path() / L"elsewhere";
  fs::create_directory(elsewhere);
  const fs::path victim = elsewhere / L"victim.txt";
  WriteBytes(victim, "VICTIM");
  fs::create_directory(folder.Path() / L"HddID.txt.tmp");
  const fs::path heldBackup = folder.Path() / L"HddID.txt.tmp.old";
  WriteBytes(heldBackup, "HELD");
  // Held as a reader would that lets others read, write and remove it.
  const HANDLE held =
      CreateFileW(heldBackup.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::set<std::wstring> staying{L"elsewhere", L"HddID.txt", L"HddID.txt.tmp", L"HddID.txt.tmp.old"};
  const HostLink link(victim, folder.Path() / L"HddID.txt.tmp.5");
  if (link.Made()) staying.insert(L"HddID.txt.tmp.5");

  for (const bool idFileThere : {true, false}) {
    SCOPED_TRACE(idFileThere ? "the ID file there" : "the ID file missing");
    if (!idFileThere) fs::remove(target);
    ReplaceAt(target, kNewContent);
    EXPECT_EQ(ReadBytes(target), kNewContent);
    EXPECT_EQ(ReadBytes(heldBackup), "HELD");
    EXPECT_TRUE(fs::is_directory(folder.Path() / L"HddID.txt.tmp"));
    EXPECT_EQ(ReadBytes(victim), "VICTIM");
    EXPECT_EQ(NamesIn(folder.Path()), staying);
  }
  CloseHandle(held);
}

// Under Wine a link is no reparse point, and a file opened through it is
// its target's: the link at the file's name is found by where the opened
// file lies. The link alone is replaced; the file it leads to stays as it
// was. A link to a folder is refused, and stays.
TEST_F(ReplacingTheIdFile, ReplacesALinkAtItsNameAndNeverWhatItLeadsTo) {
  if (!UnderWine()) GTEST_SKIP() << "the links are made by Wine's host";
  const fs::path collection = folder.Path() / L"coll";
  fs::create_directory(collection);
  const fs::path host1 = collection / L"host1.txt";
  WriteBytes(host1, kOldContent);
  fs::remove(target);
  {
    const HostLink link(host1, target);
    ASSERT_TRUE(link.Made());
    ReplaceAt(target, kNewContent);
    EXPECT_EQ(ReadBytes(host1), kOldContent);
    EXPECT_EQ(ReadBytes(target), kNewContent);
    EXPECT_EQ(NamesIn(collection), std::set<std::wstring>{L"host1.txt"});
    EXPECT_EQ(NamesIn(folder.Path()), (std::set<std::wstring>{L"HddID.txt", L"coll"}));
    WriteBytes(host1, "CHANGED");
    EXPECT_EQ(ReadBytes(target), kNewContent) << "HddID.txt still leads to the collection's file";
  }

  fs::remove(target);
  const HostLink toFolder(collection, target);
  ASSERT_TRUE(toFolder.Made());
  try {
    ReplaceAt(target, kNewContent);
    ADD_FAILURE() << "a link to a folder was replaced";
  } catch (const IdFileError& error) {
    EXPECT_NE(std::string(error.what()).find(": it is a link to a folder, not a file"), std::string::npos)
        << error.what();
  }
  EXPECT_EQ(NamesIn(collection), std::set<std::wstring>{L"host1.txt"});
}

// A file with a second name (a hard link elsewhere) keeps both where no one
// but the administrators and the user may write the folder: it is rewritten
// in place. Where anyone else may, the second name could have been put at
// the file's name to make the program write another's file: the file is
// replaced, and the other name keeps the old text.
TEST_F(ReplacingTheIdFile, RewritesAHardLinkedFileInPlaceOnlyWhereNoOneElseMayWriteTheFolder) {
  struct Case {
    const char* name;
    bool othersMayWrite;
  };
  for (const Case c : {Case{"a folder of the user's alone", false}, Case{"a folder everyone may write", true}}) {
    SCOPED_TRACE(c.name);
    ScratchFolder outer;
    const fs::path inner = outer.Path() / L"program";
    fs::create_directory(inner);
    const fs::path id = inner / L"HddID.txt";
    const fs::path copy = outer.Path() / L"copy.txt";
    WriteBytes(id, kOldContent);
    ASSERT_TRUE(CreateHardLinkW(copy.c_str(), id.c_str(), nullptr)) << GetLastError();
    if (c.othersMayWrite) {
      ASSERT_TRUE(GiveEveryoneTheRightToAddFiles(inner));
    } else {
      ASSERT_TRUE(OpenedFolder(inner.native()).OnlyAdministratorsAndTheUserMayWrite())
          << "the scratch folder is not the user's alone here";
    }

    ReplaceAt(id, kNewContent);

    EXPECT_EQ(ReadBytes(id), kNewContent);
    EXPECT_EQ(ReadBytes(copy), c.othersMayWrite ? kOldContent : kNewContent);
    EXPECT_EQ(NamesIn(inner), std::set<std::wstring>{L"HddID.txt"});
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
        EXPECT_NO_THROW(ReplaceAt(target, kNewContent));
      } else {
        EXPECT_THROW(ReplaceAt(target, kNewContent), IdFileError);
      }
    }
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadBytes(target), c.replaced ? kNewContent : kOldContent);
    EXPECT_EQ(NamesIn(folder.Path()), std::set<std::wstring>{L"HddID.txt"});
  }
}

}  // namespace
