// The ID file is replaced through a new file beside it, flushed to disk and
// moved over the old one, so that a full disk or an I/O error leaves the
// previous file intact instead of an emptied one. The bytes are written as
// they are: the text's CR LF are already its line ends.

#include <windows.h>

#include <random>
#include <string>

#include "id_file.h"
#include "system_reason.h"
#include "wide_text.h"

namespace {

[[noreturn]] void Fail(const std::filesystem::path& path, DWORD error) {
  throw IdFileError("cannot write " + Utf8FromWide(path.native()) + ": " + SystemReason(error));
}

// A new name beside the target: first a fixed one, then random ones should
// that be taken. CREATE_NEW never opens a file that is already there, so
// nothing planted at that name is ever written through.
HANDLE CreateTemporary(const std::wstring& target, std::wstring& name) {
  const std::wstring base = target + L".tmp";
  std::random_device random;
  name = base;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const HANDLE file =
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
    name = base + L"." + std::to_wstring(random());
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

DWORD WriteAll(HANDLE file, std::string_view bytes) {
  constexpr std::size_t kMostAtOnce = 1u << 30;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(bytes.size() < kMostAtOnce ? bytes.size() : kMostAtOnce);
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(written);
  }
  return ERROR_SUCCESS;
}

DWORD FillAndClose(HANDLE file, std::string_view bytes) {
  DWORD error = WriteAll(file, bytes);
  if (error == ERROR_SUCCESS && !FlushFileBuffers(file)) error = GetLastError();
  if (!CloseHandle(file) && error == ERROR_SUCCESS) error = GetLastError();
  return error;
}

}  // namespace

void ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes) {
  const std::wstring target = path.native();
  std::wstring temporary;
  const HANDLE file = CreateTemporary(target, temporary);
  if (file == INVALID_HANDLE_VALUE) Fail(path, GetLastError());

  DWORD error = FillAndClose(file, bytes);
  if (error == ERROR_SUCCESS &&
      !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
  }
  if (error != ERROR_SUCCESS) {
    DeleteFileW(temporary.c_str());
    Fail(path, error);
  }
}
