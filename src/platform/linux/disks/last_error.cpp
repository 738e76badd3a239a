/*
 * Holds a separate last error for each thread and translates errno values into Windows error
 * codes.
 */
#include "last_error.h"

#include <cerrno>

namespace win32 {
namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD error) { lastError = error; }

}  // namespace win32

namespace linux_disk {

bool IsLackOfRights(int errnoValue) { return errnoValue == EACCES || errnoValue == EPERM; }

win32::DWORD WindowsErrorFromErrno(int errnoValue) {
  // Comes before the switch so that IsLackOfRights alone decides which values mean denied access.
  if (IsLackOfRights(errnoValue)) return win32::ERROR_ACCESS_DENIED;
  switch (errnoValue) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return win32::ERROR_FILE_NOT_FOUND;
    case EROFS:
      return win32::ERROR_WRITE_PROTECT;
    // An exclusive open of a disk in use ends here.
    case EBUSY:
      return win32::ERROR_SHARING_VIOLATION;
    case ENOMEM:
      return win32::ERROR_NOT_ENOUGH_MEMORY;
    case ENOTTY:
    case EINVAL:
    case ENOSYS:
      return win32::ERROR_INVALID_FUNCTION;
    case ETIMEDOUT:
      return win32::ERROR_SEM_TIMEOUT;
    // Takes whatever has no closer match, such as EIO, so a failure never maps to ERROR_SUCCESS.
    default:
      return win32::ERROR_GEN_FAILURE;
  }
}

}  // namespace linux_disk
