/*
 * Cuts the text at '\n', classifies each line on its own, and lets the walk over the text add the
 * section a line stands in; a lookup is a visitor on that walk. Names and values are views into
 * the caller's text, which must outlive them. Every lookup walks the text to its end, even after a
 * match.
 */
#include "text/ini_reader.h"

#include "text/no_case.h"

namespace tolvar {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool sameIniName(std::string_view a, std::string_view b, const IniDialect& dialect) {
  return dialect.ignoreCase ? equalsNoCase(a, b) : a == b;
}

IniLine readIniLine(std::string_view line, const IniDialect& dialect) {
  const auto clean = [&](std::string_view s) { return dialect.trimBlanks ? trim(s) : s; };
  if (dialect.trimBlanks) line = trim(line);
  else if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  IniLine out;
  if (line.empty()) return out;
  if (dialect.commentStarts.find(line.front()) != std::string_view::npos) {
    out.kind = IniLine::Kind::Comment;
    return out;
  }
  if (line.front() == '[') {
    const size_t close = line.find(']');
    // An unclosed '[' that is no header falls through to the '=' test: "[a=1" is then an entry
    // with key "[a" and value "1".
    if (close != std::string_view::npos || !dialect.headerNeedsClose) {
      out.kind = IniLine::Kind::Header;
      out.name = clean(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      return out;
    }
  }
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    out.kind = IniLine::Kind::Other;
    return out;
  }
  out.kind = IniLine::Kind::Entry;
  out.name = clean(line.substr(0, eq));
  std::string_view value = clean(line.substr(eq + 1));
  // Two characters at least, so that a lone quote isn't taken as both ends. Blanks inside the
  // quotes stay, since trimming came first.
  if (dialect.unquote && value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  out.value = value;
  return out;
}

void forEachIniLine(std::string_view text, const IniDialect& dialect,
                    const std::function<void(std::string_view section, const IniLine& line)>& visit) {
  if (dialect.skipByteOrderMark && text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::string_view section;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const IniLine line = readIniLine(text.substr(0, nl), dialect);
    // The last line may lack its '\n'; npos + 1 would wrap to 0, remove nothing and loop forever.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.kind == IniLine::Kind::Header) section = line.name;
    visit(section, line);
  }
}

std::optional<std::string_view> findIniValue(std::string_view text, std::string_view section, std::string_view key,
                                             const IniDialect& dialect) {
  std::optional<std::string_view> found;
  // Lines before the first header stand in the section without a name.
  bool inSection = section.empty(), sectionSeen = inSection;
  forEachIniLine(text, dialect, [&](std::string_view, const IniLine& line) {
    // Tested against sectionSeen before it is updated, or the first match would shut itself out.
    // For the nameless section it starts true, so under firstWins a later "[]" does not reopen it.
    if (line.kind == IniLine::Kind::Header) {
      // Under firstWins only the first section of the name is read.
      inSection = sameIniName(line.name, section, dialect) && !(dialect.firstWins && sectionSeen);
      sectionSeen = sectionSeen || inSection;
    } else if (inSection && line.kind == IniLine::Kind::Entry && sameIniName(line.name, key, dialect) &&
               !(dialect.firstWins && found)) {
      found = line.value;
    }
  });
  return found;
}

}  // namespace tolvar
