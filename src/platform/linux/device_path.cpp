#include "device_path.h"

#include <algorithm>

namespace linux_disk {
namespace {

constexpr std::string_view kPrefix = "\\\\.\\physicaldrive";
// More digits than any machine has disks, few enough not to overflow.
constexpr std::size_t kMaxDigits = 6;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) { return p == Lower(t); });
}

}  // namespace

std::optional<std::size_t> PhysicalDriveNumber(std::string_view path) {
  if (!StartsWithIgnoringCase(path, kPrefix)) return std::nullopt;
  const std::string_view digits = path.substr(kPrefix.size());
  if (digits.empty() || digits.size() > kMaxDigits) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  std::size_t number = 0;
  for (const char c : digits) number = number * 10 + static_cast<std::size_t>(c - '0');
  return number;
}

}  // namespace linux_disk
