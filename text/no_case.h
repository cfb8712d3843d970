// Comparison without regard to letter case, as the programs compare names
// (INI sections and keys, registry keys, file names, part names, address
// schemes): ASCII letters only, every other byte or unit as it is, whatever
// the locale.
#pragma once
#include <string>
#include <string_view>

namespace tolvar {

constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
constexpr char16_t lowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }
std::string lowerAscii(std::string_view text);
std::string upperAscii(std::string_view text);

bool equalsNoCase(std::string_view a, std::string_view b);
bool equalsNoCase(std::u16string_view a, std::u16string_view b);
bool startsWithNoCase(std::string_view text, std::string_view prefix);
bool endsWithNoCase(std::string_view text, std::string_view suffix);
// Orders as the lower-case forms order.
bool lessNoCase(std::string_view a, std::string_view b);

}  // namespace tolvar
