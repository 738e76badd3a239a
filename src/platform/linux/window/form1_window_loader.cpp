/*
 * Runs Form1's window from a shared module in the program's folder. OpenForm1 has the form load
 * first; the returned object's ShowAndRun then loads the module, looks up its entry by name and
 * calls it. A failed load or lookup is reported and becomes exit status 1.
 */
#include <dlfcn.h>

#include <string>
#include <utility>

#include "form1_link.h"
#include "form1_window.h"
#include "open_program_folder.h"
#include "platform_calls.h"

using report::Form1;
using report::ProgramFolder;
using report::ReportUnhandledError;
using report::StartWindow;

namespace {

constexpr char kWindowModule[] = "libhddid_form1.so";

int CannotLoad() {
  ReportUnhandledError(std::string("cannot load the window: ") + dlerror());
  return 1;
}

class LoadedForm1 final : public StartWindow {
 public:
  LoadedForm1(Form1& form, ProgramFolder programFolder) : form_(form), programFolder_(std::move(programFolder)) {}
  int ShowAndRun() override { return ShowForm1(form_, programFolder_); }

 private:
  Form1& form_;
  ProgramFolder programFolder_;
};

}  // namespace

int ShowForm1(Form1& form, const ProgramFolder& programFolder) {
  const std::string module = programFolder.Get().PathOf(kWindowModule);
  // RTLD_NOW resolves the module's functions here, so a missing one fails as a null handle and not
  // in the middle of a run.
  void* library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return CannotLoad();
  const auto run = reinterpret_cast<HddIdRunForm1Entry>(dlsym(library, kHddIdRunForm1Name));
  if (run == nullptr) return CannotLoad();
  // Stays on this frame until run returns, as the window calls the form through it.
  const Form1Link link(form);
  return run(&link.Calls());
}

std::unique_ptr<StartWindow> OpenForm1(Form1& form, const ProgramFolder& programFolder) {
  form.Load(programFolder);
  return std::make_unique<LoadedForm1>(form, programFolder);
}
