#pragma once

#include <string>
#include <string_view>

// The window keeps its text as UTF-16, as the report makes it; the toolkit
// draws UTF-8. A surrogate that is not half of a pair becomes U+FFFD.
std::string Utf8FromUtf16(std::u16string_view text);
