#include "inode_flags.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

// The kernel reads and writes the flags as an int, whatever the request's
// declared type says.
bool KeepsItsNames(int folder) {
  int flags = 0;
  return ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}
