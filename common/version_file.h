// The published version file (tools_version.ini): a small profile (INI)
// reader with the semantics the programs rely on, and the dotted version.
// Pure functions over bytes, bounded by their input.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvar {

inline constexpr char kVersionSection[] = "OCDM0Plus_Brisa";
inline constexpr size_t kVersionChars = 32;  // "Version" is read into 32 characters
inline constexpr size_t kUrlChars = 260;     // "URL" into 260

struct ProfileString {
  bool found = false;      // the section holds the key
  bool truncated = false;  // the value did not fit and was cut
  std::string value;       // UTF-8, at most bufferChars - 1 characters
};

// Reads one value from profile text with the shared INI reader in its
// version-file dialect (text/ini_reader.h): section and key names compared
// without regard to case, blanks around names and values dropped, one pair of
// matching quotes around a value removed, lines beginning with ';' ignored,
// the first matching section and key taken. Text may carry a UTF-8 or a
// UTF-16LE byte-order mark.
ProfileString readProfileString(std::string_view text, std::string_view section, std::string_view key,
                                size_t bufferChars);

// "a.b.c.d": split at "."; each of the first four parts read as an unsigned
// decimal number (leading blanks skipped, reading stops at the first
// non-digit, too large a number stays at the largest value); a missing or
// empty part counts as 0.
std::array<uint32_t, 4> parseDottedVersion(std::string_view text);

}  // namespace tolvar
