#include "leftovers.h"

#include <aclapi.h>

#include <algorithm>
#include <vector>

#include "fresh_names.h"
#include "process_user.h"

namespace {

struct Leftover {
  std::wstring name;
  bool backup;
  bool numbered;  // a backup's name with a number: given while the fixed one was taken
};

std::vector<Leftover> LeftoversIn(const OpenedFolder& folder, const std::wstring& target) {
  const FreshNames newFiles = NewFileNames(target);
  const FreshNames backups = BackupNames(target);
  std::vector<Leftover> found;
  WIN32_FIND_DATAW entry{};
  const HANDLE search = FindFirstFileExW(folder.PathOf(target + L".tmp*").c_str(), FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    const bool backup = backups.Gives(entry.cFileName);
    if (backup || newFiles.Gives(entry.cFileName)) {
      found.push_back({entry.cFileName, backup, backup && !backups.IsFixed(entry.cFileName)});
    }
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return found;
}

// Who a file under the program's names must belong to: any owner where
// this start made it, else the program's user or those above it.
enum class Owners { Any, Trusted };

bool OwnedByTrusted(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool trusted = TrustedPrincipals().Include(owner);
  LocalFree(descriptor);
  return trusted;
}

// Open for deletion (or a rename), with no sharing unless readers may hold
// it; the folder's own file under that name, or invalid.
HANDLE OpenOwnFile(const OpenedFolder& folder, const std::wstring& name, Holders holders, Owners owners) {
  const DWORD share = holders == Holders::Readers ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
  // The owner is read only where it is asked for: the old file this start
  // keeps as its backup may be one whose ACL lets the user read no owner.
  const DWORD access = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE | (owners == Owners::Trusted ? READ_CONTROL : 0);
  const HANDLE file = CreateFileW(folder.PathOf(name).c_str(), access, share, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  if (!folder.HoldsAsItsOwnFile(file, name) || (owners == Owners::Trusted && !OwnedByTrusted(file))) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

void Remove(const OpenedFolder& folder, const std::wstring& name, Holders holders, Owners owners) {
  const HANDLE file = OpenOwnFile(folder, name, holders, owners);
  if (file == INVALID_HANDLE_VALUE) return;
  FILE_DISPOSITION_INFO disposition{TRUE};
  SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
  CloseHandle(file);
}

// Renamed through the handle that was checked; never over a file that
// someone put at the name meanwhile.
bool PutBack(const OpenedFolder& folder, const std::wstring& backup, const std::wstring& target) {
  const HANDLE file = OpenOwnFile(folder, backup, Holders::None, Owners::Trusted);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::wstring path = folder.PathOf(target);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + path.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(path.size() * sizeof(wchar_t));
  std::copy(path.begin(), path.end(), rename->FileName);
  const BOOL renamed = SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()));
  CloseHandle(file);
  return renamed != FALSE;
}

}  // namespace

void RemoveOwnFile(const OpenedFolder& folder, const std::wstring& name, Holders holders) {
  Remove(folder, name, holders, Owners::Any);
}

void PutBackAndRemoveLeftovers(const OpenedFolder& folder, const std::wstring& target) {
  std::vector<Leftover> leftovers = LeftoversIn(folder, target);
  if (leftovers.empty()) return;
  // The backups first, those under a numbered name before the fixed one's.
  std::stable_sort(leftovers.begin(), leftovers.end(), [](const Leftover& a, const Leftover& b) {
    return a.backup != b.backup ? a.backup : a.numbered && !b.numbered;
  });
  bool keepBackups = false;
  if (folder.LookAt(target).kind == EntryKind::Nothing) {
    keepBackups = leftovers.front().backup;
    for (auto backup = leftovers.begin(); backup != leftovers.end() && backup->backup; ++backup) {
      if (PutBack(folder, backup->name, target)) {
        leftovers.erase(backup);
        keepBackups = false;
        break;
      }
    }
  }
  for (const Leftover& leftover : leftovers) {
    if (!(leftover.backup && keepBackups)) Remove(folder, leftover.name, Holders::None, Owners::Trusted);
  }
}
