// Linux has no ANSI code page; ISO-8859-1 stands in for it because it maps
// each of the 256 byte values to exactly one character (U+0000 to U+00FF)
// and back, so a drive's bytes survive the trip to wide text and into the ID
// file unchanged.

#include "platform_calls.h"

std::u16string AnsiToWide(std::span<const std::uint8_t> bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (const std::uint8_t byte : bytes) text.push_back(static_cast<char16_t>(byte));
  return text;
}

std::string WideToAnsi(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (const char16_t ch : text) bytes.push_back(ch <= 0xFF ? static_cast<char>(ch) : '?');
  return bytes;
}
