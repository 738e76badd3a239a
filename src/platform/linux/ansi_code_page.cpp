// Linux has no ANSI code page; ISO-8859-1 stands in for it because it maps
// each of the 256 byte values to exactly one character (U+0000 to U+00FF)
// and back, so a drive's bytes survive the trip to wide text and into the ID
// file unchanged.

#include <algorithm>

#include "platform_calls.h"

std::u16string AnsiToWide(std::span<const std::uint8_t> bytes) { return std::u16string(bytes.begin(), bytes.end()); }

std::string WideToAnsi(std::u16string_view text) {
  std::string bytes(text.size(), '\0');
  std::transform(text.begin(), text.end(), bytes.begin(),
                 [](char16_t ch) { return ch <= 0xFF ? static_cast<char>(ch) : '?'; });
  return bytes;
}
