// Replacing the ID file on Windows: an existing file keeps what users and
// tools gave it, and a replace that fails leaves it as it was, with nothing
// beside it.

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include <cstdio>
#include <functional>

#include "id_file.h"
#include "leftovers.h"
#include "opened_folder.h"
#include "platform_calls.h"
#include "process_user.h"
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

// Under Wine, runs a shell script on the host and waits up to ten seconds
// for it to end well; the script and its mark of success live in a folder
// of their own.
bool RunOnHost(const std::string& script) {
  if (!UnderWine()) return false;
  const ScratchFolder scripts;
  const fs::path file = scripts.Path() / L"script.sh";
  const fs::path done = scripts.Path() / L"done";
  WriteBytes(file, "(" + script + ") && : > '" + HostPath(done) + "'\n");
  StartOnHost(L"/bin/sh " + Quoted(file));
  for (int tries = 0; tries < 1000; ++tries) {
    if (fs::exists(done)) return true;
    Sleep(10);
  }
  return false;
}

// A shell's words that set $id to a number no user and no group of the
// host has.
constexpr char kUnusedId[] =
    "id=40000; while getent passwd $id >/dev/null || getent group $id >/dev/null; do id=$((id + 1)); done; ";

// Under Wine, the host's mode of a file (its permission bits).
unsigned HostMode(const fs::path& path) {
  const ScratchFolder out;
  const fs::path mode = out.Path() / L"mode";
  if (!RunOnHost("stat -c %a '" + HostPath(path) + "' > '" + HostPath(mode) + "'")) return ~0u;
  return static_cast<unsigned>(std::stoul(ReadBytes(mode), nullptr, 8));
}

// The file's DACL, as the system shows it, in the SDDL.
std::wstring DaclOf(const fs::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return L"(none)";
  }
  wchar_t* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                       nullptr);
  std::wstring dacl = text != nullptr ? text : L"(unreadable)";
  LocalFree(text);
  LocalFree(descriptor);
  return dacl;
}

// Whether the file's owner is the program's user.
bool OwnedByTheUser(const fs::path& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  ProcessUser user;
  const bool ours = user.Read() == ERROR_SUCCESS && EqualSid(owner, user.Sid());
  LocalFree(descriptor);
  return ours;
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
// start: before anything else it puts a missing file's backup back (one
// under a numbered name first, since such a name is given only while the
// fixed one is taken), then removes the leftovers; names the program never
// gives stay.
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
      {"several kills, numbered names: a numbered backup is put back first, whatever the times say",
       {{L"HddID.txt.tmp.old.4294967295", kOldContent},
        {L"HddID.txt.tmp.old", "OLDER\r\n"},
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
// the file's name to make the program write another's file (root's
// shared.log, linked by a member of a group that may write the folder): the
// file is replaced, and the other name keeps the old text. Under Wine,
// whose ACLs are made from Unix modes and show no group, no folder counts
// as theirs alone.
TEST_F(ReplacingTheIdFile, RewritesAHardLinkedFileInPlaceOnlyWhereNoOneElseMayWriteTheFolder) {
  enum class Writers { TheUserAlone, AGroup, Everyone };
  struct Case {
    const char* name;
    Writers writers;
  };
  const Case cases[] = {{"a folder of the user's alone", Writers::TheUserAlone},
                        {"a folder a group may write (0775), made so by Wine's host", Writers::AGroup},
                        {"a folder everyone may write", Writers::Everyone}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.writers == Writers::AGroup && !UnderWine()) continue;
    ScratchFolder outer;
    const fs::path inner = outer.Path() / L"program";
    fs::create_directory(inner);
    const fs::path id = inner / L"HddID.txt";
    const fs::path log = outer.Path() / L"shared.log";
    WriteBytes(log, kOldContent);
    ASSERT_TRUE(CreateHardLinkW(id.c_str(), log.c_str(), nullptr)) << GetLastError();
    if (c.writers == Writers::Everyone) {
      ASSERT_TRUE(GiveEveryoneTheRightToAddFiles(inner));
    }
    if (c.writers == Writers::AGroup) {
      ASSERT_TRUE(RunOnHost(std::string(kUnusedId) + "chgrp $id '" + HostPath(inner) + "' && chmod 775 '" +
                            HostPath(inner) + "'"));
    }
    const bool theirsAlone = c.writers == Writers::TheUserAlone && !UnderWine();
    EXPECT_EQ(OpenedFolder(inner.native()).OnlyAdministratorsAndTheUserMayWrite(), theirsAlone);

    ReplaceAt(id, kNewContent);

    EXPECT_EQ(ReadBytes(id), kNewContent);
    EXPECT_EQ(ReadBytes(log), theirsAlone ? kNewContent : kOldContent);
    EXPECT_EQ(NamesIn(inner), std::set<std::wstring>{L"HddID.txt"});
  }
}

// A backup is put back only where it belongs to the program's user or the
// administrators (or the system), whatever its name or time says: one that
// someone who may create files in the folder planted, newer and read-only,
// is neither put back nor removed, and the genuine one is put back. Here
// the planted one is given to a user of the host's that no account has,
// which Wine shows as an owner of no one's.
TEST_F(ReplacingTheIdFile, PutsBackOnlyABackupOfTheUsersOrTheAdministrators) {
  if (!UnderWine()) GTEST_SKIP() << "the planted file is given to another user by Wine's host";
  fs::remove(target);
  const fs::path genuine = folder.Path() / L"HddID.txt.tmp.old";
  const fs::path planted = folder.Path() / L"HddID.txt.tmp.old.7";
  WriteBytes(genuine, kOldContent);
  WriteBytes(planted, "PLANTED");
  FILETIME written{0x10000000u, 0x01D00000u};
  for (const fs::path& file : {genuine, planted}) {
    const HANDLE handle = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(handle, nullptr, nullptr, &written));
    CloseHandle(handle);
    written.dwHighDateTime += 1;
  }
  ASSERT_TRUE(RunOnHost(std::string(kUnusedId) + "chown $id '" + HostPath(planted) + "' && chmod 444 '" +
                        HostPath(planted) + "'"));
  ASSERT_FALSE(OwnedByTheUser(planted));

  PutBackAndRemoveLeftovers(OpenedFolder(folder.Path().native()), L"HddID.txt");
  EXPECT_EQ(ReadBytes(target), kOldContent);
  EXPECT_EQ(NamesIn(folder.Path()), (std::set<std::wstring>{L"HddID.txt", L"HddID.txt.tmp.old.7"}));
  for (int start = 0; start < 2; ++start) {
    ReplaceAt(target, kNewContent);
    EXPECT_EQ(ReadBytes(target), kNewContent);
  }
  EXPECT_EQ(ReadBytes(planted), "PLANTED");
  EXPECT_EQ(NamesIn(folder.Path()), (std::set<std::wstring>{L"HddID.txt", L"HddID.txt.tmp.old.7"}));
}

// Wine keeps a file's security in its Unix mode, and ReplaceFileW there
// carries none: the replaced file gets the old file's DACL, as Wine shows
// it, from the program, and so keeps what Wine can tell of the old mode,
// the owner's rights and everyone's, without the right to execute that
// Wine shows with every right to read. A group's own rights Wine cannot
// tell: the group has at most the owner's.
TEST_F(ReplacingTheIdFile, UnderWineKeepsTheOldFilesSecurityAsWineShowsIt) {
  if (!UnderWine()) GTEST_SKIP() << "the modes are those of Wine's host";
  for (const unsigned mode : {0600u, 0640u, 0644u, 0666u}) {
    SCOPED_TRACE(mode);
    WriteBytes(target, kOldContent);
    char octal[8];
    std::snprintf(octal, sizeof octal, "%o", mode);
    ASSERT_TRUE(RunOnHost(std::string("chmod ") + octal + " '" + HostPath(target) + "'"));
    const std::wstring dacl = DaclOf(target);

    ReplaceAt(target, kNewContent);

    EXPECT_EQ(ReadBytes(target), kNewContent);
    EXPECT_EQ(DaclOf(target), dacl);
    const unsigned now = HostMode(target);
    EXPECT_EQ(now & 0707u, mode & 0707u) << std::oct << now;
    EXPECT_EQ(now & 0111u, 0u) << std::oct << now;
    EXPECT_EQ(now & 070u & ~((mode & 0700u) >> 3), 0u) << std::oct << now;
    EXPECT_EQ(NamesIn(folder.Path()), std::set<std::wstring>{L"HddID.txt"});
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
