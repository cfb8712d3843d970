// The one UTF-8 decoder: the code page conversions, the version file's
// character counts and the resource compiler read UTF-8 with it. The
// resource compiler runs on the build host and includes only this header, so
// the decoder is defined here and needs nothing but the standard library;
// toUtf8 and toUtf16 are in the text library.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvar {

struct Utf8Char {
  char32_t codePoint = 0;  // U+FFFD when the sequence is not well formed
  size_t length = 1;       // the bytes it takes; at least 1
  bool valid = false;
};

// The character at text[pos] (pos < text.size()). A byte that cannot start a
// character, or a start not followed by enough continuation bytes, is one
// replacement character of one byte; a start cut off by the end of the text
// is one replacement character of the bytes that remain. Overlong forms and
// surrogates are taken as their bits say.
constexpr Utf8Char decodeUtf8(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  char32_t cp = 0;
  size_t n = 0;
  if (lead < 0x80) return {lead, 1, true};
  if ((lead & 0xE0) == 0xC0) { cp = lead & 0x1F; n = 2; }
  else if ((lead & 0xF0) == 0xE0) { cp = lead & 0x0F; n = 3; }
  else if ((lead & 0xF8) == 0xF0) { cp = lead & 0x07; n = 4; }
  else return {0xFFFD, 1, false};
  if (pos + n > text.size()) return {0xFFFD, text.size() - pos, false};
  for (size_t k = 1; k < n; ++k) {
    if ((byte(pos + k) & 0xC0) != 0x80) return {0xFFFD, 1, false};
    cp = (cp << 6) | (byte(pos + k) & 0x3F);
  }
  return {cp, n, true};
}

// The number of characters, each malformed sequence counting as one.
constexpr size_t utf8Length(std::string_view text) {
  size_t chars = 0;
  for (size_t pos = 0; pos < text.size(); pos += decodeUtf8(text, pos).length) ++chars;
  return chars;
}

// The byte offset where the character numbered `chars` starts (the text's
// size when it has no more).
constexpr size_t utf8Offset(std::string_view text, size_t chars) {
  size_t pos = 0;
  for (; pos < text.size() && chars > 0; --chars) pos += decodeUtf8(text, pos).length;
  return pos;
}

// Appends a code point as UTF-16 (a surrogate pair above U+FFFF).
inline void appendUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(char16_t(0xD800 + (cp >> 10)));
    out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(char16_t(cp));
  }
}

// UTF-8 (our strings) and UTF-16 (resource texts, Windows names). A
// malformed UTF-8 sequence and an unpaired surrogate become U+FFFD.
std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view utf8);

}  // namespace tolvar
