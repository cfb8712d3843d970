// Text conversions: UTF-8 (our strings), UTF-16 (resource texts) and the
// system's ANSI code page (names stored in project files, serial strings).
#pragma once
#include <string>
#include <string_view>

#include "text/utf8.h"  // toUtf8, toUtf16

namespace tolvar {

// The ANSI code page: chosen from the locale's codeset when it is a single-byte
// Windows code page, else 1252. Characters it cannot hold become '?'.
std::string ansiCodePageName();
std::string utf8ToAnsi(std::string_view utf8);
std::string ansiToUtf8(std::string_view ansi);

}  // namespace tolvar
