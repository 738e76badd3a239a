#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform_calls.h"

// An unhandled error ends the run with a line on standard error. Should
// standard error be a pipe no one reads any more, the line is lost but the
// run still ends with its status instead of being killed by SIGPIPE.
void report::ReportUnhandledError(std::string_view message) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  const std::string line = "HddID: " + std::string(message) + "\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
}

bool report::HasAdministratorRights() { return geteuid() == 0; }

std::string_view report::AdministratorName() { return "root"; }
