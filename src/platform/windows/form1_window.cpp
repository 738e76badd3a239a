/*
 * Drives the Win32 window of Form1 from creation to destruction. The constructor creates it
 * hidden, and WM_CREATE builds the controls, attaches the form and runs the creation event within
 * that same call. ShowAndRun then pumps messages until WM_DESTROY posts the quit message.
 * Procedure finds the object through the window's user data and hands messages to OnMessage. An
 * exception caught in a handler waits in pending_ until the constructor or ShowAndRun throws it
 * on.
 */
#include "form1_window.h"

#include <system_error>
#include <utility>

using report::Form1;
using report::StartWindow;

namespace {

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = 0;

// Unsorted, with tab stops so that the tabs of the lines form columns: the
// labels after the first stop, the values after the second. The list keeps
// its exact height instead of shrinking to whole lines.
constexpr DWORD kList1Style =
    WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT;
constexpr DWORD kCommand1Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
// In dialog units of the list's font.
constexpr int kList1TabStops[] = {16, 64};

const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

void RegisterWindowClass(WNDPROC procedure) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  // A class is registered once per process; registering it again for a second window would fail.
  if (GetClassInfoExW(Instance(), Form1Window::kClassName, &existing)) return;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = Instance();
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  windowClass.lpszClassName = Form1Window::kClassName;
  if (RegisterClassExW(&windowClass) == 0) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "cannot register the window");
  }
}

HWND CreateControl(HWND parent, DWORD exStyle, const wchar_t* className, const wchar_t* text, DWORD style,
                   const Form1::Box& box, int id) {
  // For a child window the menu argument carries the control's ID, which comes back in the low
  // word of WM_COMMAND's wParam.
  const HWND control = CreateWindowExW(exStyle, className, text, style, box.x, box.y, box.width, box.height, parent,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(), nullptr);
  if (control == nullptr) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "cannot create a control");
  }
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  return control;
}

}  // namespace

Form1Window::Form1Window(Form1& form, CreateEvent onCreate) : form_(form), onCreate_(std::move(onCreate)) {
  RegisterWindowClass(Procedure);
  RECT frame{0, 0, Form1::kClientWidth, Form1::kClientHeight};
  // Grows the client area to the outer size. Left and top turn negative, so the width is right
  // minus left: -8 and 408 would make 416.
  AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
  creating_ = true;
  const HWND created =
      CreateWindowExW(kExStyle, kClassName, Wide(Form1::kCaption), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                      frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, Instance(), this);
  // Read at once, before another call can overwrite it.
  const DWORD error = GetLastError();
  creating_ = false;
  if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
  // A null window after an unload request is the expected outcome, not an error.
  if (created == nullptr && !unloadRequested_) {
    throw std::system_error(static_cast<int>(error), std::system_category(), "cannot create the window");
  }
}

Form1Window::~Form1Window() {
  if (window_ != nullptr) DestroyWindow(window_);
}

int Form1Window::ShowAndRun() {
  running_ = true;
  ShowWindow(window_, SW_SHOWDEFAULT);
  UpdateWindow(window_);
  SetFocus(list1_);
  MSG message{};
  BOOL got = 0;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    // Gives the plain window a dialog's keyboard handling, such as Tab between controls. A message
    // handled here must not be dispatched again. window_ is null once the window is destroyed,
    // while the loop still waits for WM_QUIT.
    if (window_ != nullptr && IsDialogMessageW(window_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  running_ = false;
  if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
  // GetMessageW returns 0 on WM_QUIT, whose wParam is the status given to PostQuitMessage, and -1
  // on failure, which becomes 1.
  return got == 0 ? static_cast<int>(message.wParam) : 1;
}

void Form1Window::AddItemToList1(const std::u16string& line) {
  // Without a list, before the controls exist or after destruction, the line is dropped.
  if (list1_ != nullptr) SendMessageW(list1_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(line.c_str())));
}

// While the window is being created, destroying it is left to its creation,
// which then fails; afterwards it is destroyed at once.
void Form1Window::Unload() {
  if (creating_) {
    unloadRequested_ = true;
  } else if (window_ != nullptr) {
    DestroyWindow(window_);
  }
}

LRESULT CALLBACK Form1Window::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Form1Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Form1Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Some messages, such as WM_GETMINMAXINFO, arrive before WM_NCCREATE has stored the object.
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return self->OnMessage(message, wParam, lParam);
}

LRESULT Form1Window::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return OnCreate();
    case WM_COMMAND:
      OnCommand(wParam);
      return 0;
    case WM_DESTROY:
      // Only a running loop gets a quit message; one posted during a failed creation or from the
      // destructor would stay queued and end a later loop.
      if (running_) PostQuitMessage(pending_ ? 1 : 0);
      return 0;
    case WM_NCDESTROY: {
      // OnNcDestroy clears window_, so the handle is copied for the default procedure.
      const HWND window = window_;
      OnNcDestroy();
      return DefWindowProcW(window, message, wParam, lParam);
    }
    default:
      return DefWindowProcW(window_, message, wParam, lParam);
  }
}

// No exception may cross the system's code that sends the messages: it is
// kept and thrown again once control is back in the program.
LRESULT Form1Window::OnCreate() {
  try {
    CreateControls();
    // Attached before the event runs, so that what the form asks of its view during the event, an
    // unload included, arrives here.
    form_.AttachView(this);
    if (onCreate_) onCreate_();
  } catch (...) {
    pending_ = std::current_exception();
  }
  // On -1 the system destroys the window and CreateWindowExW returns null.
  return pending_ || unloadRequested_ ? -1 : 0;
}

void Form1Window::OnCommand(WPARAM wParam) {
  if (LOWORD(wParam) != kCommand1Id || HIWORD(wParam) != BN_CLICKED) return;
  try {
    form_.Command1Click();
  } catch (...) {
    pending_ = std::current_exception();
    // Sends WM_DESTROY before returning, so pending_ must already be set for the status to be 1.
    DestroyWindow(window_);
  }
}

void Form1Window::OnNcDestroy() {
  form_.AttachView(nullptr);
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  window_ = nullptr;
  list1_ = nullptr;
}

void Form1Window::CreateControls() {
  list1_ = CreateControl(window_, WS_EX_CLIENTEDGE, L"LISTBOX", nullptr, kList1Style, Form1::kList1Box, kList1Id);
  SendMessageW(list1_, LB_SETTABSTOPS, std::size(kList1TabStops),
               reinterpret_cast<LPARAM>(const_cast<int*>(kList1TabStops)));
  // Made after the list, which puts it second in tab order. Its handle is not kept, as clicks are
  // recognised by ID.
  CreateControl(window_, 0, L"BUTTON", Wide(Form1::kCommand1Caption), kCommand1Style, Form1::kCommand1Box, kCommand1Id);
}

std::unique_ptr<StartWindow> OpenForm1Window(Form1& form, const report::ProgramFolder& programFolder) {
  // Capturing the folder by reference is enough, as the event runs only inside the constructor;
  // the form must outlive the window.
  return std::make_unique<Form1Window>(form, [&form, &programFolder] { form.Load(programFolder); });
}
