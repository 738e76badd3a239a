// The text of drives and of the ID file is in the system's ANSI code page.
// Every length is passed explicitly, so NUL bytes and characters convert like
// any other instead of ending the text.

#include <windows.h>

#include <limits>
#include <stdexcept>

#include "platform_calls.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

namespace {

int CheckedLength(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw std::length_error("text too long");
  return static_cast<int>(size);
}

// Best-fit mappings would turn a character the code page lacks into a
// look-alike; it becomes the code page's default character ('?') instead.
// The UTF-8 code page holds every character and accepts no flags.
DWORD NoBestFitFlags() { return GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS; }

}  // namespace

std::u16string AnsiToWide(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  const char* in = reinterpret_cast<const char*>(bytes.data());
  const int inLength = CheckedLength(bytes.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, in, inLength, nullptr, 0);
  if (length <= 0) return {};
  std::u16string text(static_cast<std::size_t>(length), u'\0');
  MultiByteToWideChar(CP_ACP, 0, in, inLength, reinterpret_cast<wchar_t*>(text.data()), length);
  return text;
}

std::string WideToAnsi(std::u16string_view text) {
  if (text.empty()) return {};
  const wchar_t* in = reinterpret_cast<const wchar_t*>(text.data());
  const int inLength = CheckedLength(text.size());
  const DWORD flags = NoBestFitFlags();
  const int length = WideCharToMultiByte(CP_ACP, flags, in, inLength, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, flags, in, inLength, bytes.data(), length, nullptr, nullptr);
  return bytes;
}
