#pragma once
// UTF-8, the text of the program's messages, to and from Windows wide text.

#include <string>
#include <string_view>

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);
