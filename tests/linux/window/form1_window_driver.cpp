// Shows Form1 over simulated drives the way the program shows it: the drives
// are listed once, then the window is shown through the lazily loaded module.
// Once the window is closed, List1's lines go to standard output, one a line,
// a tab as \t and any other character outside printable ASCII as \uXXXX, and
// the exit status is the window's.

#include <cstdio>
#include <string>

#include "form1.h"
#include "form1_window.h"
#include "simulated_driver.h"

namespace {

void SetUpDrives() {
  using simulated::Drive;
  using simulated::FailsAt;
  using simulated::IdentifyAnswerFor;
  simulated::Driver& driver = simulated::TheDriver();
  driver.SetDrive(0, Drive{.answer = IdentifyAnswerFor("QX-2000 SATA 500GB", "QX20A1234567")});
  // A serial that FLTK would read as formatting codes ("@b" bold, "@C1" red),
  // and a model with a Latin-1 letter (0xC9, E acute).
  driver.SetDrive(1, Drive{.answer = IdentifyAnswerFor("ArrayDisk 1TB @7200", "@b@C1 AD1T-0042")});
  driver.SetDrive(2, Drive{.answer = IdentifyAnswerFor("\xC9"
                                                       "CO-DISK 320GB",
                                                       "ECO320-77")});
  driver.SetDrive(3, Drive{.failsAt = FailsAt::Identify});
}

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
  SetUpDrives();
  Form1 form;
  form.Command1Click();
  const int status = ShowForm1(form);
  for (const std::u16string& line : form.List1()) std::printf("%s\n", Escaped(line).c_str());
  return status;
}
