#pragma once
// The ID file's folder, open while a start writes the file, and what is at a
// name in it. A name is looked at through a handle that follows no reparse
// point, and that handle's final path is compared with the folder's own:
// under Wine a Unix link is no reparse point and a handle opened through it
// is its target's, so only the final path tells that a link was followed.

#include <windows.h>

#include <string>
#include <string_view>

enum class EntryKind {
  Nothing,
  File,
  Folder,
  Link,          // to a file, or to nothing that can be opened
  LinkToFolder,  // a folder's link or junction
};

struct Entry {
  EntryKind kind = EntryKind::Nothing;
  DWORD attributes = 0;
  DWORD links = 0;  // the file's names (hard links), for a file
};

// A folder that cannot be opened (or whose final path the system cannot
// tell) is still written to by its path: links are then known by their
// reparse points alone, and no one is taken to be its only writer.
class OpenedFolder {
 public:
  explicit OpenedFolder(std::wstring path);
  ~OpenedFolder();
  OpenedFolder(const OpenedFolder&) = delete;
  OpenedFolder& operator=(const OpenedFolder&) = delete;

  // The path of a name in the folder, as the system's calls take it.
  std::wstring PathOf(std::wstring_view name) const;

  // What is at the name. A name that cannot be looked at counts as a file:
  // writing it then fails with the system's own reason.
  Entry LookAt(std::wstring_view name) const;
  // Whether an open file is an entry of the folder under this name and of
  // its own: a file, reached through no link. The file's handle may have
  // any access.
  bool HoldsAsItsOwnFile(HANDLE file, std::wstring_view name) const;

  // Whether no one but the administrators, the system and the program's
  // user may make, remove or rename anything in the folder, nor give
  // anyone that right. Read from the folder's owner and ACL; anything not
  // understood counts as others' right to write.
  bool OnlyAdministratorsAndTheUserMayWrite() const;

 private:
  std::wstring path_;                     // as given
  std::wstring finalPath_;                // as the system resolves it, with no separator at the end; empty if not known
  HANDLE handle_ = INVALID_HANDLE_VALUE;  // invalid where the folder cannot be opened
};
