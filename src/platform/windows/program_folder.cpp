#include "program_folder.h"

#include <windows.h>

#include "id_file.h"
#include "system_reason.h"

using report::IdFileError;

namespace {

std::wstring FolderOfTheExecutable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) throw IdFileError("cannot find the program's folder: " + SystemReason(GetLastError()));
    // A path that fills the buffer may have been cut: try again with more room.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L'\\'));
}

}  // namespace

ProgramFolder::ProgramFolder() : path_(FolderOfTheExecutable()) {}

const ProgramFolder& ProgramFolder::Get() {
  static const ProgramFolder folder;
  return folder;
}

void report::FindProgramFolder() { ProgramFolder::Get(); }

// The name is appended to the folder exactly as written, separator included.
std::filesystem::path report::IdFilePath() { return ProgramFolder::Get().Path().native() + L"\\HddID.txt"; }
