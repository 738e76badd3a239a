#pragma once
// Who may open the ID file's new file: the program's user alone while it
// is written, and once it has taken the old file's place, whoever the old
// file's DACL let in. ReplaceFileW carries that DACL on Windows; where the
// platform's does not (Wine's), the program gives it itself, as the
// platform shows it. No entry the program gives lets anyone execute the
// file, which is text: Wine reads every right to read as one to execute
// too, and would turn such an entry into execute bits.

#include <windows.h>

#include <string>
#include <vector>

#include "opened_folder.h"
#include "process_user.h"

// Security attributes whose DACL gives the process's user every right to
// the file but to execute it, and no one else any, with nothing inherited.
class UserOnlySecurity {
 public:
  DWORD Build();
  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

 private:
  ProcessUser user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// The old file's DACL, read before the new file replaces it.
class KeptSecurity {
 public:
  // ERROR_SUCCESS, or why the DACL of the file at the path cannot be read
  // (ReplaceFileW is then left to carry it).
  DWORD Read(const std::wstring& path);
  // Gives the folder's own file of this name the DACL read, where it shows
  // another; ERROR_SUCCESS, or why it could not.
  DWORD GiveTo(const OpenedFolder& folder, const std::wstring& name) const;

 private:
  bool present_ = false;            // no DACL lets everyone in
  std::vector<unsigned char> acl_;  // the ACL as it was read
  SECURITY_DESCRIPTOR_CONTROL inheritance_ = 0;
};
