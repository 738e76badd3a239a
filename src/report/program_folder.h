#pragma once
// The folder that holds the running program, opened once by the start
// before any drive is queried and handed, as a value, to whatever goes
// there: the ID file, written by this folder and its name, and on Linux the
// window's module. No part looks for the folder again on its own.

#include <memory>
#include <utility>

namespace report {

class ProgramFolder {
 public:
  // What an open folder holds is each platform's own: the descriptor and
  // the running program on Linux, the folder's handle on Windows. Defined
  // beside the platform's OpenProgramFolder (platform_calls.h).
  struct Opened;

  explicit ProgramFolder(std::shared_ptr<const Opened> opened) : opened_(std::move(opened)) {}

  const Opened& Get() const { return *opened_; }

 private:
  // Copies share the one open folder, which closes with the last of them.
  std::shared_ptr<const Opened> opened_;
};

}  // namespace report
