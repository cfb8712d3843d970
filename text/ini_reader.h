// The one reader of profile (INI) text. The files the programs read differ in
// a few rules, so each is read through a dialect that names them: TOOLS.INI
// with the Windows private-profile rules the setup relies on, the published
// version file with the rules of the update check, and our own settings
// files, whose values are written back exactly. Pure functions over text,
// bounded by it.
#pragma once
#include <functional>
#include <optional>
#include <string_view>

namespace tolvar {

struct IniDialect {
  // Section and key names compared without regard to ASCII case.
  bool ignoreCase;
  // Blanks (space, tab, CR) around a line, a name and a value are dropped;
  // otherwise only a line's final CR, and names and values are kept as they
  // are.
  bool trimBlanks;
  // A line whose first character is one of these is a comment.
  std::string_view commentStarts;
  // "[name" without a closing bracket is a plain line (true) or still the
  // header of section "name" (false).
  bool headerNeedsClose;
  // One pair of matching quotes ("..." or '...') around a value is removed.
  bool unquote;
  // The first section of a name and its first key are read, later ones never
  // (Windows); otherwise same-named sections add up and the last key wins.
  bool firstWins;
  // A UTF-8 byte-order mark before the first line is skipped.
  bool skipByteOrderMark;
};

// TOOLS.INI: the private-profile rules of the Windows functions it was
// written for.
inline constexpr IniDialect kToolsIniDialect{true, true, ";#", true, true, true, true};
// tools_version.ini from the web server: profile rules, only ';' starts a
// comment, and a header needs no closing bracket.
inline constexpr IniDialect kVersionFileDialect{true, true, ";", false, true, true, true};
// The programs' own settings files: names and values exactly as written (the
// values escaped by the writer), the last write of a key wins.
inline constexpr IniDialect kSettingsDialect{false, false, ";#", false, false, false, false};

struct IniLine {
  enum class Kind { Blank, Comment, Header, Entry, Other };
  Kind kind = Kind::Blank;
  std::string_view name;   // Header: the section's name; Entry: the key
  std::string_view value;  // Entry: the value as the dialect reads it
};

// One line (without its '\n') as the dialect reads it.
IniLine readIniLine(std::string_view line, const IniDialect& dialect);

// Whether two names are the same name in the dialect.
bool sameIniName(std::string_view a, std::string_view b, const IniDialect& dialect);

// The value of key in section, as the dialect reads it; none when the
// section holds no such key.
std::optional<std::string_view> findIniValue(std::string_view text, std::string_view section, std::string_view key,
                                             const IniDialect& dialect);

// Calls visit with the section each line stands in (empty before the first
// header) and the line as the dialect reads it, header lines included.
void forEachIniLine(std::string_view text, const IniDialect& dialect,
                    const std::function<void(std::string_view section, const IniLine& line)>& visit);

}  // namespace tolvar
