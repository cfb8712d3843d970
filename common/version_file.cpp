/*
 * Extracts single values from INI text held in memory and turns dotted version text into four
 * numbers. A value passes through an optional UTF-16LE conversion, the shared INI lookup and a cut
 * to the caller's buffer size. Both functions depend only on their arguments and keep no state.
 */
#include "common/version_file.h"

#include "platform/codepage.h"
#include "text/ini_reader.h"
#include "text/utf8.h"

namespace tolvar {

ProfileString readProfileString(std::string_view text, std::string_view section, std::string_view key,
                                size_t bufferChars) {
  ProfileString out;
  std::string converted;
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) {
    std::u16string wide;
    for (size_t i = 2; i + 1 < text.size(); i += 2)
      wide.push_back(char16_t(static_cast<unsigned char>(text[i]) | static_cast<unsigned char>(text[i + 1]) << 8));
    converted = toUtf8(wide);
    // From here on text views converted, which is therefore declared at function scope and must
    // outlive the lookup.
    text = converted;
  }
  const std::optional<std::string_view> value = findIniValue(text, section, key, kVersionFileDialect);
  if (!value) return out;
  out.found = true;
  // Cut to at most bufferChars - 1 characters, never inside one.
  const size_t fits = bufferChars == 0 ? 0 : utf8Offset(*value, bufferChars - 1);
  out.truncated = fits < value->size();
  out.value = std::string(value->substr(0, fits));
  return out;
}

// "1. 20b.3" gives 1, 20, 3 and 0.
std::array<uint32_t, 4> parseDottedVersion(std::string_view text) {
  std::array<uint32_t, 4> parts{0, 0, 0, 0};
  for (size_t i = 0; i < 4 && !text.empty(); ++i) {
    size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    uint64_t n = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') break;
      n = n * 10 + uint64_t(c - '0');
      // Checked after every digit, so the 64-bit n cannot overflow: 4294967296 already stops at
      // 4294967295.
      if (n > UINT32_MAX) {
        n = UINT32_MAX;
        break;
      }
    }
    parts[i] = uint32_t(n);
    if (dot == std::string_view::npos) break;
  }
  return parts;
}

}  // namespace tolvar
