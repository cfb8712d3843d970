#include "common/version_file.h"

#include "platform/codepage.h"
#include "text/no_case.h"
#include "text/utf8.h"

namespace tolvar {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Cuts s to at most n characters (code points), never inside one.
bool cutToChars(std::string& s, size_t n) {
  const size_t fits = utf8Offset(s, n);
  const bool cut = fits < s.size();
  s.resize(fits);
  return cut;
}

}  // namespace

ProfileString readProfileString(std::string_view text, std::string_view section, std::string_view key,
                                size_t bufferChars) {
  ProfileString out;
  std::string converted;
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) {
    std::u16string wide;
    for (size_t i = 2; i + 1 < text.size(); i += 2)
      wide.push_back(char16_t(static_cast<unsigned char>(text[i]) | static_cast<unsigned char>(text[i + 1]) << 8));
    converted = toUtf8(wide);
    text = converted;
  } else if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }

  bool inSection = false;
  bool sectionSeen = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // Only the first section of that name is read.
      if (inSection) break;
      size_t close = line.find(']');
      std::string_view name = trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      inSection = !sectionSeen && equalsNoCase(name, section);
      sectionSeen = sectionSeen || inSection;
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || !equalsNoCase(trim(line.substr(0, eq)), key)) continue;
    std::string_view value = trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    out.found = true;
    out.value = std::string(value);
    if (bufferChars == 0) {
      out.truncated = !out.value.empty();
      out.value.clear();
    } else {
      out.truncated = cutToChars(out.value, bufferChars - 1);
    }
    return out;
  }
  return out;
}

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
