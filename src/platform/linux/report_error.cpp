#include <unistd.h>

#include <string>

#include "start.h"

// An unhandled error ends the run with a line on standard error.
void ReportUnhandledError(std::string_view message) {
  const std::string line = "HddID: " + std::string(message) + "\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
}
