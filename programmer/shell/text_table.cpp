/*
 * Looks up texts by id in packed resource records and reads numbers from text. TextTable::text
 * fetches the resource, lets findRecordText walk it and converts the UTF-16 result to UTF-8;
 * TextTable::number passes that text to parseNumber. The other functions are separate helpers
 * without shared state.
 */
#include "programmer/shell/text_table.h"

#include <algorithm>

#include "platform/codepage.h"

namespace tolvar::programmer {

namespace {

// Reads a little-endian word; the caller must have checked that pos + 2 does not pass the end.
uint16_t wordAt(ResourceBytes bytes, size_t pos) { return uint16_t(bytes[pos] | bytes[pos + 1] << 8); }

}  // namespace

std::optional<std::u16string> findRecordText(ResourceBytes records, uint16_t id) {
  size_t pos = 0;
  const size_t size = records.size();
  while (pos + 2 <= size) {
    const uint16_t recordId = wordAt(records, pos);
    pos += 2;
    if (recordId == id) {
      std::u16string text;
      // A matching text without a terminator is returned as far as the bytes go.
      for (; pos + 2 <= size; pos += 2) {
        const char16_t c = wordAt(records, pos);
        if (c == 0) break;
        text.push_back(c);
      }
      return text;
    }
    if (recordId == kEndRecord) return std::nullopt;
    // Step past the text and its terminator.
    for (;;) {
      if (pos + 2 > size) return std::nullopt;
      const char16_t c = wordAt(records, pos);
      pos += 2;
      if (c == 0) break;
    }
    if (pos + 2 <= size && wordAt(records, pos) == kEndRecord) return std::nullopt;
  }
  return std::nullopt;
}

uint32_t parseNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\v' || text[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = 10;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
  };
  if (i < text.size() && text[i] == '0') {
    // The prefix counts only when a hexadecimal digit follows: "0x1F" gives 31, while "0xg" is
    // read as octal and gives 0. "017" gives 15.
    if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') && digit(text[i + 2]) < 16) {
      base = 16;
      i += 2;
    } else {
      base = 8;
    }
  }
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    const int d = digit(text[i]);
    if (d >= int(base)) break;
    value = value * base + unsigned(d);
    // Pinning the value at 32 bits keeps the next multiplication from overflowing 64 bits, however
    // many digits follow.
    if (value > 0xFFFFFFFFull) overflow = true, value = 0xFFFFFFFFull;
  }
  if (overflow) return 0xFFFFFFFFu;
  // A minus sign wraps modulo 2^32, so "-1" gives 0xFFFFFFFF; an overflowing number gives the same
  // value whatever its sign.
  return negative ? uint32_t(0u - uint32_t(value)) : uint32_t(value);
}

uint32_t parseHexPrefix(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    // Clamping at each digit keeps the shift within 64 bits, and once reached the limit holds.
    value = std::min<uint64_t>(value << 4 | uint64_t(d), 0xFFFFFFFFull);
  }
  return uint32_t(value);
}

// Without a '|' the whole text is the caption, while tipPart gives an empty string.
std::string captionPart(std::string_view text) { return std::string(text.substr(0, text.find('|'))); }

std::string tipPart(std::string_view text) {
  const size_t bar = text.find('|');
  return bar == std::string_view::npos ? std::string() : std::string(text.substr(bar + 1));
}

std::optional<std::string> TextTable::text(uint32_t resourceId, uint16_t id) const {
  auto bytes = findResource(resources_, "DYNAMIC", resourceId);
  if (!bytes) return std::nullopt;
  auto found = findRecordText(*bytes, id);
  if (!found) return std::nullopt;
  return toUtf8(*found);
}

// A missing text and the text "0" both give 0; use text to tell them apart.
uint32_t TextTable::number(uint32_t resourceId, uint16_t id) const {
  auto t = text(resourceId, id);
  return t ? parseNumber(*t) : 0;
}

}  // namespace tolvar::programmer
