#include <dlfcn.h>

#include <string>

#include "form1_link.h"
#include "form1_window.h"
#include "program_folder.h"
#include "start.h"

using report::Form1;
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
  explicit LoadedForm1(Form1& form) : form_(form) {}
  int ShowAndRun() override { return ShowForm1(form_); }

 private:
  Form1& form_;
};

}  // namespace

int ShowForm1(Form1& form) {
  const std::string module = (ProgramFolder::Get().Path() / kWindowModule).string();
  void* library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return CannotLoad();
  const auto run = reinterpret_cast<HddIdRunForm1Entry>(dlsym(library, kHddIdRunForm1Name));
  if (run == nullptr) return CannotLoad();
  const Form1Link link(form);
  return run(&link.Calls());
}

std::unique_ptr<StartWindow> OpenForm1(Form1& form) {
  form.Load();
  return std::make_unique<LoadedForm1>(form);
}
