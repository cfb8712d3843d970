/*
 * Equality folds both sides unit by unit without allocating, and the prefix and suffix tests pass
 * it a slice of matching length.
 */
#include "text/no_case.h"

#include <algorithm>

namespace tolvar {

namespace {

template <class Char>
bool equalUnits(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](Char x, Char y) { return lowerAscii(x) == lowerAscii(y); });
}

}  // namespace

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) { return equalUnits(a, b); }
bool equalsNoCase(std::u16string_view a, std::u16string_view b) { return equalUnits(a, b); }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
  // The size test must come first: the subtraction would wrap for a suffix longer than the text.
  // An empty suffix matches any text.
  return text.size() >= suffix.size() && equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Folding to lower case decides where the characters between 'Z' and 'a' go: '_' (95) sorts before
// "A", which compares as 'a' (97).
bool lessNoCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lowerAscii(x) < lowerAscii(y); });
}

}  // namespace tolvar
