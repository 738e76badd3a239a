#include "form1_link.h"

#include <cstdlib>
#include <exception>

#include "platform_calls.h"

using report::Form1;
using report::ReportUnhandledError;

Form1Link::Form1Link(Form1& form) : form_(form), calls_{this, AttachWindow, Command1Click} {}

Form1Link::~Form1Link() { form_.AttachView(nullptr); }

void Form1Link::WindowView::AddItemToList1(const std::u16string& line) {
  calls_.addItemToList1(window_, line.data(), line.size());
}

void Form1Link::WindowView::Unload() { calls_.unload(window_); }

void Form1Link::AttachWindow(void* link, void* window, const HddIdWindowCalls* calls) {
  auto& self = *static_cast<Form1Link*>(link);
  self.form_.AttachView(nullptr);
  self.view_.reset();
  if (window == nullptr || calls == nullptr) return;
  self.view_.emplace(window, *calls);
  self.form_.AttachView(&*self.view_);
}

// An error cannot travel back through the module's C calls, so it ends the
// run here, reported as any unhandled error is.
void Form1Link::Command1Click(void* link) {
  try {
    static_cast<Form1Link*>(link)->form_.Command1Click();
  } catch (const std::exception& error) {
    ReportUnhandledError(error.what());
    std::_Exit(1);
  }
}
