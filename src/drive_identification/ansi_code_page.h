#pragma once
// Conversion between the 8-bit text of drives and files and the program's
// wide (UTF-16) text, in the system's ANSI code page. Each platform answers
// these: Windows with its own ANSI code page, Linux with ISO-8859-1, which maps
// every byte to one character and back.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Every byte counts: NUL and control bytes become characters like any other.
std::u16string AnsiToWide(std::span<const std::uint8_t> bytes);

// Characters the code page cannot hold become '?'.
std::string WideToAnsi(std::u16string_view text);
