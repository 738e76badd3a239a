/*
 * Loads the window module from the program's folder and runs its entry on the form, returning 1 if
 * either cannot be found.
 */
#include <dlfcn.h>

#include <string>

#include "form1_window.h"
#include "program_folder.h"
#include "start.h"

namespace {
constexpr char kWindowModule[] = "libhddid_form1.so";
constexpr char kRunEntry[] = "HddIdRunForm1";
using RunForm1 = int (*)(Form1&);
}  // namespace

int ShowForm1(Form1& form) {
  const std::string module = (ProgramFolder() / kWindowModule).string();
  // RTLD_NOW makes an unresolved function fail here, where it is reported, not mid-run.
  void* library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    ReportUnhandledError(std::string("cannot load the window: ") + dlerror());
    return 1;
  }
  const auto run = reinterpret_cast<RunForm1>(dlsym(library, kRunEntry));
  if (run == nullptr) {
    ReportUnhandledError(std::string("cannot load the window: ") + dlerror());
    return 1;
  }
  return run(form);
}
