/*
 * Converts in both directions by calling the Windows function twice: first without an output
 * buffer, to learn the length, then into a string of exactly that size.
 */
#include "wide_text.h"

#include <windows.h>

#include <limits>
#include <stdexcept>

namespace {

// The Windows calls take an int length; a larger size would be narrowed to a wrong one, so it
// throws instead.
int CheckedLength(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw std::length_error("text too long");
  return static_cast<int>(size);
}

}  // namespace

std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int inLength = CheckedLength(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), inLength, nullptr, 0);
  // Not positive means the conversion failed: the caller gets the same empty string as for empty
  // input.
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), inLength, wide.data(), length);
  return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int inLength = CheckedLength(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), inLength, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), inLength, bytes.data(), length, nullptr, nullptr);
  return bytes;
}
