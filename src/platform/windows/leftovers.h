#pragma once
// What earlier starts that were killed left beside the ID file. A kill
// while the new file is written or flushed leaves it under its fresh name;
// one inside ReplaceFileW, between its two renames, leaves no ID file at
// all: the old file under its backup name and the new one under its own;
// one after the swap leaves the old file under the backup name.
//
// A file under these names is removed only once nothing holds it open: it
// is opened for deletion with no sharing, which a start that still writes
// its file (opened without sharing) refuses, and it must be a file of the
// folder's own under that name, reached through no link, that belongs to
// the program's user, the administrators or the system (process_user.h):
// anyone who may only create files in the folder could have put one there.
// Folders, links, files held open, others' files and names the program
// never gives stay as they are.

#include <string>

#include "opened_folder.h"

// Before anything else is done to the ID file: where it is missing but an
// old file the program kept under a backup name is there, that file is put
// back; then the leftovers are removed. Should there be several backups,
// one under a numbered name goes first (such a name is given only while
// the fixed one is taken), never the one a time tells, which anyone who may
// write a file's attributes can set. While none is put back, none is
// removed, so that the old text is never lost.
void PutBackAndRemoveLeftovers(const OpenedFolder& folder, const std::wstring& target);

// Who may hold a file of the program's own while it is removed.
enum class Holders {
  None,     // a leftover: removed only if nothing holds it open
  Readers,  // the old file just kept as the backup, which a reader may hold
            // (the system removes it once the last one closes it)
};

// Removes the file this start made under one of the program's own names,
// only if it is the folder's own file: under Wine a name removed through a
// link would remove the link's target.
void RemoveOwnFile(const OpenedFolder& folder, const std::wstring& name, Holders holders);
