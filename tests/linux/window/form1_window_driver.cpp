// Shows Form1 over simulated drives the way the program shows it: the drives
// are listed once, then the window is shown through the lazily loaded module.
// Once the window is closed, List1's lines go to standard output, one a line,
// a tab as \t and any other character outside printable ASCII as \uXXXX, and
// the exit status is the window's.

#include <cstdio>
#include <string>

#include "form1.h"
#include "form1_window.h"
#include "platform_calls.h"
#include "program_folder.h"
#include "window_drives.h"

using namespace report;

namespace {

std::string Escaped(const std::u16string& line) {
  std::string out;
  for (const char16_t ch : line) {
    if (ch == u'\t') {
      out += "\\t";
    } else if (ch == u'\\') {
      out += "\\\\";
    } else if (ch >= 0x20 && ch < 0x7F) {
      out.push_back(static_cast<char>(ch));
    } else {
      char code[8];
      std::snprintf(code, sizeof(code), "\\u%04X", static_cast<unsigned>(ch));
      out += code;
    }
  }
  return out;
}

}  // namespace

int main() {
  SimulateWindowDrives();
  Form1 form;
  form.Command1Click();
  const int status = ShowForm1(form, OpenProgramFolder());
  for (const std::u16string& line : form.List1()) std::printf("%s\n", Escaped(line).c_str());
  return status;
}
