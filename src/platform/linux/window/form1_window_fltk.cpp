#include "form1_window_fltk.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/x.H>

#include <utility>

#include "form1_window_text.h"

using report::Form1;

namespace {

constexpr Form1::Box kList1 = Form1::kList1Box;
constexpr Form1::Box kCommand1 = Form1::kCommand1Box;
constexpr Fl_Fontsize kTextSize = 12;

// FLTK reads formatting codes ("@b", "@C1", ...) where a line's column starts
// with the format character. 0xFF never occurs in UTF-8, so no line can hold
// it. A zero would not do: FLTK then takes the end of an empty column for a
// code and reads the next column's text as codes.
constexpr char kNoFormatChar = '\xFF';

// A drive's lines are "Drive n", then "\tModel:\t..." and "\tSerial No:\t...":
// an indent, the label, and the text in the rest of the line. The list keeps
// this array's address, so it lives as long as the program.
constexpr int kList1ColumnWidths[] = {24, 72, 0};

// A control of the window in an X window of its own, exactly its size, named
// by the control's text as a Windows control's window is. Desktop tools and
// accessibility bridges then find each control, its place and its text on
// the X server, not only the top-level window.
class ControlWindow : public Fl_Double_Window {
 public:
  // Begins the group: the control made next goes inside.
  ControlWindow(int x, int y, int width, int height, std::string utf8Name)
      : Fl_Double_Window(x, y, width, height), utf8Name_(std::move(utf8Name)) {}

  // The X window exists only once shown; its name goes on it then, both as
  // WM_NAME and as _NET_WM_NAME in UTF-8.
  void show() override {
    const bool created = shown();
    Fl_Double_Window::show();
    if (created || utf8Name_.empty()) return;
    Xutf8SetWMProperties(fl_display, fl_xid(this), utf8Name_.c_str(), utf8Name_.c_str(), nullptr, 0, nullptr, nullptr,
                         nullptr);
  }

 private:
  std::string utf8Name_;
};

}  // namespace

const HddIdWindowCalls Form1Window::kCalls{
    [](void* window, const char16_t* line, std::size_t length) {
      static_cast<Form1Window*>(window)->AddItemToList1(std::u16string_view(line, length));
    },
    [](void* window) { static_cast<Form1Window*>(window)->Unload(); }};

Form1Window::Form1Window(const HddIdForm1Calls& form)
    : form_(form),
      caption_(Utf8FromUtf16(Form1::kCaption)),
      command1Caption_(Utf8FromUtf16(Form1::kCommand1Caption)),
      // No position of its own: the window system places it.
      window_(std::make_unique<Fl_Window>(Form1::kClientWidth, Form1::kClientHeight, caption_.c_str())) {
  // The class window managers and desktop files know the program by.
  window_->xclass("HddID");
  window_->callback(OnCloseRequest);
  // The children are made in tab order, which is the order FLTK moves the
  // keyboard focus in: List1, then Command1.
  MakeList1();
  MakeCommand1();
  window_->end();
  form_.attachWindow(form_.form, this, &kCalls);
}

Form1Window::~Form1Window() { form_.attachWindow(form_.form, nullptr, nullptr); }

void Form1Window::MakeList1() {
  auto* frame = new ControlWindow(kList1.x, kList1.y, kList1.width, kList1.height, "");
  list1_ = new Fl_Hold_Browser(0, 0, kList1.width, kList1.height);
  list1_->textsize(kTextSize);
  // Lines are shown as they stand, and tabs break them into columns.
  list1_->format_char(kNoFormatChar);
  list1_->column_char('\t');
  list1_->column_widths(kList1ColumnWidths);
  frame->end();
}

void Form1Window::MakeCommand1() {
  auto* frame = new ControlWindow(kCommand1.x, kCommand1.y, kCommand1.width, kCommand1.height, command1Caption_);
  command1_ = new Fl_Button(0, 0, kCommand1.width, kCommand1.height, command1Caption_.c_str());
  command1_->labelsize(kTextSize);
  command1_->callback(OnCommand1, this);
  frame->end();
}

// A line holding U+0000 is shown up to it, as a C string ends there.
void Form1Window::AddItemToList1(std::u16string_view line) { list1_->add(Utf8FromUtf16(line).c_str()); }

void Form1Window::Unload() { window_->hide(); }

void Form1Window::OnCommand1(Fl_Widget*, void* window) {
  auto& self = *static_cast<Form1Window*>(window);
  self.form_.command1Click(self.form_.form);
}

// The window closes when the window system asks (its close box); FLTK would
// also close it on Escape, which this form has no button for.
void Form1Window::OnCloseRequest(Fl_Widget* window, void*) {
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  window->hide();
}
