#pragma once

#include <optional>

#include "form1.h"
#include "form1_window_bridge.h"

// Form1 as the window module reaches it: the bridge's calls, answered on the
// program's side.
class Form1Link {
 public:
  explicit Form1Link(report::Form1& form);
  ~Form1Link();
  Form1Link(const Form1Link&) = delete;
  Form1Link& operator=(const Form1Link&) = delete;

  const HddIdForm1Calls& Calls() const { return calls_; }

 private:
  // Form1's view, forwarding to the module's window.
  class WindowView final : public report::Form1View {
   public:
    WindowView(void* window, const HddIdWindowCalls& calls) : window_(window), calls_(calls) {}
    void AddItemToList1(const std::u16string& line) override;
    void Unload() override;

   private:
    void* window_;
    HddIdWindowCalls calls_;
  };

  static void AttachWindow(void* link, void* window, const HddIdWindowCalls* calls);
  static void Command1Click(void* link);

  report::Form1& form_;
  std::optional<WindowView> view_;
  HddIdForm1Calls calls_;
};
