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
// with an ACL for the program's user alone, and given the old file's once
// in place where ReplaceFileW did not (file_security.h). With no old file
// it takes the folder's inherited ACL, as any file created there would,
// and keeps it.
//
// What killed starts left is put back and removed when the start opens the
// folder, before anything else (open_program_folder.h, leftovers.h). The
// program deletes no file but those under its own names, and writes none
// but the ID file itself:
// - a link at the ID file's name (a symbolic link, a junction, or under
//   Wine a Unix link) is never followed: the link alone is replaced by the
//   new file, and what it leads to stays as it was. Who chose where a link
//   leads cannot be told soundly here (under Wine a link's owner is not to
//   be seen at all), so a link counts as planted;
// - a folder, or a link to one, is refused;
// - a file with more than one name (hard links) is rewritten in place,
//   keeping every name, where no one but the administrators and the user
//   may write the folder; elsewhere it is replaced, and its other names
//   keep the old text;
// - where no new file may be made beside it, a file the user may write is
//   rewritten in place.
// The in-place rewrite opens the file without following a reparse point,
// checks that it is still the folder's own file, then truncates, writes and
// flushes it: the one case that is not atomic.

#include <windows.h>

#include <string>

#include "file_security.h"
#include "fresh_names.h"
#include "id_file.h"
#include "leftovers.h"
#include "open_program_folder.h"
#include "platform_calls.h"
#include "system_reason.h"
#include "wide_text.h"

using report::IdFileError;

namespace {

[[noreturn]] void Fail(const std::wstring& path, const std::string& reason) {
  throw IdFileError("cannot write " + Utf8FromWide(path) + ": " + reason);
}

[[noreturn]] void Fail(const std::wstring& path, DWORD error) { Fail(path, SystemReason(error)); }

constexpr int kNamesTried = 16;

// A new file under a fresh name. CREATE_NEW never opens a file that is
// already there, so nothing planted at that name is ever written through;
// no sharing, so no one else opens it (nor removes it as a leftover) while
// the program holds it.
HANDLE CreateFresh(const OpenedFolder& folder, FreshNames names, SECURITY_ATTRIBUTES* security, std::wstring& name) {
  for (int attempt = 0; attempt < kNamesTried; ++attempt) {
    name = names.Next();
    const HANDLE file = CreateFileW(folder.PathOf(name).c_str(), GENERIC_WRITE, 0, security, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

// ReplaceFileW removes a file at its backup name and fails on a folder
// there, so the backup takes a fresh name where nothing is; empty if none
// was found.
std::wstring FreeBackupName(const OpenedFolder& folder, FreshNames names) {
  for (int attempt = 0; attempt < kNamesTried; ++attempt) {
    std::wstring name = names.Next();
    if (GetFileAttributesW(folder.PathOf(name).c_str()) == INVALID_FILE_ATTRIBUTES &&
        GetLastError() == ERROR_FILE_NOT_FOUND) {
      return name;
    }
  }
  return {};
}

DWORD WriteAndFlush(HANDLE file, std::string_view bytes) {
  constexpr std::size_t kMostAtOnce = 1u << 30;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(bytes.size() < kMostAtOnce ? bytes.size() : kMostAtOnce);
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(written);
  }
  return FlushFileBuffers(file) ? ERROR_SUCCESS : GetLastError();
}

// The first error of the two.
DWORD Close(HANDLE file, DWORD error) {
  if (!CloseHandle(file) && error == ERROR_SUCCESS) return GetLastError();
  return error;
}

void RewriteInPlace(const OpenedFolder& folder, const std::wstring& name, const std::wstring& path,
                    std::string_view bytes) {
  const HANDLE file = CreateFileW(folder.PathOf(name).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail(path, GetLastError());
  if (!folder.HoldsAsItsOwnFile(file, name)) {
    CloseHandle(file);
    Fail(path, "it was replaced by something else while it was opened");
  }
  DWORD error = SetEndOfFile(file) ? ERROR_SUCCESS : GetLastError();
  if (error == ERROR_SUCCESS) error = WriteAndFlush(file, bytes);
  error = Close(file, error);
  if (error != ERROR_SUCCESS) Fail(path, error);
}

DWORD Move(const std::wstring& temporary, const std::wstring& target) {
  if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return ERROR_SUCCESS;
  }
  return GetLastError();
}

// The old file stays under the backup name until the swap is done, so that
// a replace that fails part way leaves both files (without one,
// ERROR_UNABLE_TO_MOVE_REPLACEMENT means that the old file is gone already);
// should it be left under that name, it is put back. An old file that went
// away meanwhile is not found: the new one is moved into place then.
DWORD Replace(const OpenedFolder& folder, const std::wstring& name, const std::wstring& temporary,
              const std::wstring& backup) {
  const std::wstring target = folder.PathOf(name);
  if (ReplaceFileW(target.c_str(), folder.PathOf(temporary).c_str(), folder.PathOf(backup).c_str(), 0, nullptr,
                   nullptr)) {
    RemoveOwnFile(folder, backup, Holders::Readers);
    return ERROR_SUCCESS;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    // The old file is under the backup name: it stays there if it cannot be
    // put back, and the next start puts it back.
    MoveFileExW(folder.PathOf(backup).c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    return error;
  }
  if (error == ERROR_FILE_NOT_FOUND && folder.LookAt(name).kind == EntryKind::Nothing) {
    return Move(folder.PathOf(temporary), target);
  }
  return error;
}

}  // namespace

void report::ReplaceFileContents(const ProgramFolder& programFolder, std::string_view utf8Name,
                                 std::string_view bytes) {
  const OpenedFolder& folder = programFolder.Get().folder;
  const std::wstring name = WideFromUtf8(utf8Name);
  const std::wstring path = folder.PathOf(name);

  const Entry old = folder.LookAt(name);
  switch (old.kind) {
    case EntryKind::Folder:
      Fail(path, "it is a folder, not a file");
    case EntryKind::LinkToFolder:
      Fail(path, "it is a link to a folder, not a file");
    case EntryKind::Nothing:
    case EntryKind::Link:
    case EntryKind::File:
      break;
  }
  const bool replacing = old.kind == EntryKind::File;
  if (replacing && (old.attributes & FILE_ATTRIBUTE_READONLY) != 0) Fail(path, ERROR_ACCESS_DENIED);
  if (replacing && old.links > 1 && folder.OnlyAdministratorsAndTheUserMayWrite()) {
    RewriteInPlace(folder, name, path, bytes);
    return;
  }

  UserOnlySecurity security;
  KeptSecurity kept;
  bool keep = false;
  if (replacing) {
    const DWORD error = security.Build();
    if (error != ERROR_SUCCESS) Fail(path, error);
    keep = kept.Read(path) == ERROR_SUCCESS;
  }
  std::wstring temporary;
  const HANDLE file = CreateFresh(folder, NewFileNames(name), replacing ? security.Attributes() : nullptr, temporary);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder whose ACL lets the user write the ID file but create nothing.
    if (error != ERROR_ACCESS_DENIED || !replacing) Fail(path, error);
    RewriteInPlace(folder, name, path, bytes);
    return;
  }

  DWORD error = WriteAndFlush(file, bytes);
  // Taken while the new file is still held, so that the swap follows at once.
  const std::wstring backup = replacing && error == ERROR_SUCCESS ? FreeBackupName(folder, BackupNames(name)) : L"";
  if (replacing && error == ERROR_SUCCESS && backup.empty()) error = ERROR_FILE_EXISTS;
  error = Close(file, error);
  if (error == ERROR_SUCCESS) {
    // A link is replaced by the new file like a missing file: the new file
    // takes its name, and what the link leads to is not touched.
    error = replacing ? Replace(folder, name, temporary, backup) : Move(folder.PathOf(temporary), folder.PathOf(name));
  }
  if (error != ERROR_SUCCESS) {
    // Should the replace have left nothing under the file's name, the new
    // file stays under its own (and the old one under its backup name).
    if (!replacing || folder.LookAt(name).kind != EntryKind::Nothing) RemoveOwnFile(folder, temporary, Holders::None);
    Fail(path, error);
  }
  if (keep) {
    if (const DWORD given = kept.GiveTo(folder, name); given != ERROR_SUCCESS) {
      Fail(path, SystemReason(given) + "; the new file is in place but without the old file's security");
    }
  }
}
