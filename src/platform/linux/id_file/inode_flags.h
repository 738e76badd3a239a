#pragma once
// The inode flags of the ID file's folder that chattr sets and
// FS_IOC_GETFLAGS reads.

// Whether the open folder keeps every name it holds: append-only (a name may
// be added, none removed or renamed) or immutable (none made either), which
// bind root too. A file system without these flags keeps none so.
bool KeepsItsNames(int folder);
