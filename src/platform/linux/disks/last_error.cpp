#include "last_error.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

struct LastFailure {
  win32::DWORD error = win32::ERROR_SUCCESS;
  int errnoValue = 0;  // 0 for a failure of the layer's own
  std::string node;
};

thread_local LastFailure lastFailure;

}  // namespace

namespace win32 {

DWORD GetLastError() { return lastFailure.error; }

void SetLastError(DWORD error) { lastFailure = {error, 0, {}}; }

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

void SetLastSystemError(win32::DWORD error, int errnoValue, std::string node) {
  lastFailure = {error, errnoValue, std::move(node)};
}

}  // namespace linux_disk

// The system's own words are strerror's, in English whatever the locale
// (strerrordesc_np), as the kernel's documentation names each errno.
drive_identification::CallFailure drive_identification::DescribeLastFailure(const char* path) {
  const LastFailure& failure = lastFailure;
  std::string device = failure.node.empty() ? std::string(path != nullptr ? path : "") : failure.node;
  if (failure.errnoValue != 0) {
    if (const char* text = strerrordesc_np(failure.errnoValue)) return {std::move(device), text};
  }
  return {std::move(device), "Windows error " + std::to_string(failure.error)};
}
