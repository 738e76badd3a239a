#include "open_program_folder.h"

#include <windows.h>

#include <memory>

#include "id_file.h"
#include "leftovers.h"
#include "platform_calls.h"
#include "system_reason.h"
#include "wide_text.h"

using report::IdFileError;
using report::ProgramFolder;

namespace {

std::filesystem::path Executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) throw IdFileError("cannot find the program's folder: " + SystemReason(GetLastError()));
    // A path that fills the buffer may have been cut: try again with more room.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

ProgramFolder report::OpenFolder(const std::filesystem::path& path) {
  auto opened = std::make_shared<const ProgramFolder::Opened>(path);
  PutBackAndRemoveLeftovers(opened->folder, WideFromUtf8(report::kIdFileName));
  return ProgramFolder(std::move(opened));
}

// A drive's root keeps its backslash ("C:\"), as the folder's own name.
ProgramFolder report::OpenProgramFolder() { return OpenFolder(Executable().parent_path()); }
