#include "start.h"

#include <exception>
#include <string>

#include "platform_calls.h"

namespace report {

namespace {

// "drive 3 was refused …", "drives 0, 1 and 2 were refused …". A drive
// refused to root or an elevated administrator is kept from it by the system
// itself (a container's device rules, a security module).
std::string RefusalMessage(const std::vector<std::int32_t>& drives) {
  std::string named = drives.size() == 1 ? "drive " : "drives ";
  for (std::size_t i = 0; i < drives.size(); ++i) {
    if (i > 0) named += i + 1 == drives.size() ? " and " : ", ";
    named += std::to_string(drives[i]);
  }
  named += drives.size() == 1 ? " was refused" : " were refused";
  return named + (HasAdministratorRights() ? " though HddID runs as administrator (root)"
                                           : " for lack of administrator (root) rights");
}

}  // namespace

// The window is gone before the form it shows. A start whose drives were
// refused has written its ID file as usual, but ends as a failure: the
// file then says nothing of those drives, and a caller must learn why.
int RunProgram(const OpenStartWindow& open) {
  Form1 form;
  try {
    const ProgramFolder folder = OpenProgramFolder();
    const std::unique_ptr<StartWindow> window = open(form, folder);
    if (!form.RefusedDrives().empty()) {
      ReportUnhandledError(RefusalMessage(form.RefusedDrives()));
      return 1;
    }
    return form.Loaded() && window ? window->ShowAndRun() : 0;
  } catch (const std::exception& error) {
    std::string message = error.what();
    if (!form.RefusedDrives().empty()) message += "; " + RefusalMessage(form.RefusedDrives());
    ReportUnhandledError(message);
    return 1;
  }
}

}  // namespace report
