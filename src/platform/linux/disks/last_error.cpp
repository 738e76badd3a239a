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

win32::DWORD WindowsErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case EACCES:
    case EPERM:
      return win32::ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return win32::ERROR_FILE_NOT_FOUND;
    case EROFS:
      return win32::ERROR_WRITE_PROTECT;
    case EBUSY:
      return win32::ERROR_SHARING_VIOLATION;
    case ENOMEM:
      return win32::ERROR_NOT_ENOUGH_MEMORY;
    case ETIMEDOUT:
      return win32::ERROR_SEM_TIMEOUT;
    default:
      return win32::ERROR_GEN_FAILURE;
  }
}

}  // namespace linux_disk
