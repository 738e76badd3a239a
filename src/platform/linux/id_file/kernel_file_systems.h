#pragma once
// The kernel's own file systems: their files are the kernel's settings,
// state or memory, shown as regular files. Writing one sets something (a
// host name, an interface's alias, a control group's limits), so the ID
// file is never rewritten in place there.

#include <sys/vfs.h>

// The file system's name if it is one of the kernel's own, else null.
const char* KernelFileSystemName(const struct statfs& fileSystem);
