#include "opened_folder.h"

#include <utility>

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Empty where the system cannot tell it.
std::wstring FinalPath(HANDLE file) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);  // the length it needs, its terminating NUL included
  }
}

bool EndsInSeparator(std::wstring_view path) { return !path.empty() && (path.back() == L'\\' || path.back() == L'/'); }

bool SamePath(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Symbolic links, junctions and the like name another entry; other reparse
// points (a cloud file's placeholder, a deduplicated or compressed file)
// are files.
bool IsLink(const FILE_ATTRIBUTE_TAG_INFO& tag) {
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag);
}

}  // namespace

OpenedFolder::OpenedFolder(std::wstring path) : path_(std::move(path)) {
  // Its owner and ACL are read only where a file has more than one name;
  // a folder the user may not read them of is opened all the same.
  for (const DWORD access : {DWORD{FILE_READ_ATTRIBUTES | READ_CONTROL}, DWORD{FILE_READ_ATTRIBUTES}}) {
    handle_ =
        CreateFileW(path_.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle_ != INVALID_HANDLE_VALUE) break;
  }
  if (handle_ == INVALID_HANDLE_VALUE) return;
  finalPath_ = FinalPath(handle_);
  while (EndsInSeparator(finalPath_)) finalPath_.pop_back();  // a drive's root
}

OpenedFolder::~OpenedFolder() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

std::wstring OpenedFolder::PathOf(std::wstring_view name) const {
  return path_ + (EndsInSeparator(path_) ? L"" : L"\\") + std::wstring(name);
}

bool OpenedFolder::HoldsAsItsOwnFile(HANDLE file, std::wstring_view name) const {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || IsLink(tag)) return false;
  if (handle_ == INVALID_HANDLE_VALUE || finalPath_.empty()) return true;
  return SamePath(FinalPath(file), finalPath_ + L"\\" + std::wstring(name));
}

Entry OpenedFolder::LookAt(std::wstring_view name) const {
  const HANDLE file = CreateFileW(PathOf(name).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return {error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryKind::Nothing : EntryKind::File};
  }
  Entry entry{EntryKind::File};
  FILE_ATTRIBUTE_TAG_INFO tag{};
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
      GetFileInformationByHandle(file, &information)) {
    const bool folder = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool linked =
        IsLink(tag) || (!finalPath_.empty() && !SamePath(FinalPath(file), finalPath_ + L"\\" + std::wstring(name)));
    entry = {folder   ? (linked ? EntryKind::LinkToFolder : EntryKind::Folder)
             : linked ? EntryKind::Link
                      : EntryKind::File,
             tag.FileAttributes, information.nNumberOfLinks};
  }
  CloseHandle(file);
  return entry;
}
