// Text conversions: UTF-8 (our strings), UTF-16 (resource texts) and the
// system's ANSI code page (names stored in project files, serial strings).
#pragma once
#include <string>
#include <string_view>

namespace tolvar {

std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view utf8);

// The ANSI code page: chosen from the locale's codeset when it is a single-byte
// Windows code page, else 1252. Characters it cannot hold become '?'.
std::string ansiCodePageName();
std::string utf8ToAnsi(std::string_view utf8);
std::string ansiToUtf8(std::string_view ansi);

}  // namespace tolvar
