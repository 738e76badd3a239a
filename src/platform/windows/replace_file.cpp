// The ID file is replaced through a new file beside it, flushed to disk and
// put in the old one's place, so that a full disk or an I/O error leaves the
// previous file intact instead of an emptied one. The bytes are written as
// they are: the text's CR LF are already its line ends.
//
// An existing file is replaced with ReplaceFileW, so that it keeps what
// users and tools gave it: its ACL, attributes and creation time. Only where
// there is no old file is the new one moved into place. While it is
// written the new file is open to no one else: it is opened without
// sharing, and where the old file's ACL is to replace its own it is created
// with an ACL for the program's user alone. With no old file it takes the
// folder's inherited ACL, as any file created there would, and keeps it.
// Where no new file may be made in the folder, a file the user may write is
// rewritten in place instead.

#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "id_file.h"
#include "system_reason.h"
#include "wide_text.h"

using report::IdFileError;

namespace {

[[noreturn]] void Fail(const std::filesystem::path& path, DWORD error) {
  throw IdFileError("cannot write " + Utf8FromWide(path.native()) + ": " + SystemReason(error));
}

enum class Found { Nothing, File, Folder };

// A path that cannot be looked at counts as a file: replacing it then fails
// with the system's own reason.
Found WhatIsAt(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Found::Nothing : Found::File;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Found::Folder : Found::File;
}

// Security attributes whose DACL gives the process's user all access and
// no one else any, with nothing inherited from the folder.
class UserOnlySecurity {
 public:
  DWORD Build() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return GetLastError();
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const BOOL got = GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    const DWORD error = GetLastError();
    CloseHandle(token);
    if (!got) return error;

    const PSID user = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user));
    const PACL acl = reinterpret_cast<PACL>(acl_.data());
    if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return GetLastError();
    }
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    return ERROR_SUCCESS;
  }
  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

 private:
  std::vector<unsigned char> user_;  // a TOKEN_USER, with the user's SID after it
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// A new file under a fresh name: first the base name, then random ones
// should that be taken. CREATE_NEW never opens a file that is already
// there, so nothing planted at that name is ever written through or
// removed; no sharing, so no one else opens it while the program holds it.
HANDLE CreateFresh(const std::wstring& base, SECURITY_ATTRIBUTES* security, std::wstring& name) {
  std::random_device random;
  name = base;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const HANDLE file =
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
    name = base + L"." + std::to_wstring(random());
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

DWORD WriteAll(HANDLE file, std::string_view bytes) {
  constexpr std::size_t kMostAtOnce = 1u << 30;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(bytes.size() < kMostAtOnce ? bytes.size() : kMostAtOnce);
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(written);
  }
  return ERROR_SUCCESS;
}

DWORD FillAndClose(HANDLE file, std::string_view bytes) {
  DWORD error = WriteAll(file, bytes);
  if (error == ERROR_SUCCESS && !FlushFileBuffers(file)) error = GetLastError();
  if (!CloseHandle(file) && error == ERROR_SUCCESS) error = GetLastError();
  return error;
}

// A file of its own that is not read-only: not a link or another reparse
// point, and not one that an open for writing refuses.
bool WritablePlainFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)) == 0;
}

// Where no new file may be made beside it (a folder whose ACL lets the
// program's user write the ID file but create nothing), the file itself is
// rewritten: opened without following a reparse point, truncated, written
// and flushed. The one case that is not atomic. A file the user may not
// write (read-only, or by its ACL) is refused by the open.
DWORD RewriteInPlace(const std::wstring& target, std::string_view bytes) {
  const HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  return FillAndClose(file, bytes);
}

DWORD Move(const std::wstring& temporary, const std::wstring& target) {
  if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return ERROR_SUCCESS;
  }
  return GetLastError();
}

// The old file stays under a backup name until the swap is done, so that a
// replace that fails part way leaves both files (without one,
// ERROR_UNABLE_TO_MOVE_REPLACEMENT means that the old file is gone already);
// should it be left under that name, it is put back. ReplaceFileW removes
// whatever is at the backup name, and fails on a folder there, so the name
// is a fresh one, taken by an empty file of the program's own first. An old
// file that went away meanwhile is not found: the new one is moved into
// place then.
DWORD Replace(const std::wstring& temporary, const std::wstring& target) {
  std::wstring backup;
  const HANDLE reserved = CreateFresh(temporary + L".old", nullptr, backup);
  if (reserved == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(reserved);
  if (ReplaceFileW(target.c_str(), temporary.c_str(), backup.c_str(), 0, nullptr, nullptr)) {
    DeleteFileW(backup.c_str());
    return ERROR_SUCCESS;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    // The old file is under the backup name: it stays there if it cannot be put back.
    MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    return error;
  }
  DeleteFileW(backup.c_str());
  if (error == ERROR_FILE_NOT_FOUND && WhatIsAt(target) == Found::Nothing) return Move(temporary, target);
  return error;
}

}  // namespace

void report::ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes) {
  const std::wstring target = path.native();
  const Found old = WhatIsAt(target);
  // ReplaceFileW may move a folder out of the way; a folder in the file's
  // place is left alone.
  if (old == Found::Folder) Fail(path, ERROR_ACCESS_DENIED);
  const bool replacing = old == Found::File;
  UserOnlySecurity security;
  if (replacing) {
    const DWORD error = security.Build();
    if (error != ERROR_SUCCESS) Fail(path, error);
  }
  std::wstring temporary;
  const HANDLE file = CreateFresh(target + L".tmp", replacing ? security.Attributes() : nullptr, temporary);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED || !replacing || !WritablePlainFile(target)) Fail(path, error);
    const DWORD inPlace = RewriteInPlace(target, bytes);
    if (inPlace != ERROR_SUCCESS) Fail(path, inPlace);
    return;
  }

  DWORD error = FillAndClose(file, bytes);
  if (error == ERROR_SUCCESS) error = replacing ? Replace(temporary, target) : Move(temporary, target);
  if (error != ERROR_SUCCESS) {
    // Should the replace have left nothing under the file's name, the new
    // file stays under its own (and the old one under its backup name).
    if (!replacing || WhatIsAt(target) != Found::Nothing) DeleteFileW(temporary.c_str());
    Fail(path, error);
  }
}
