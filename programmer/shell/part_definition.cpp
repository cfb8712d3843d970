/*
 * Reads part definitions out of a text table and turns their text into values, part lists and a
 * filled CurrentPart. The free functions parse single texts and match names; PartCatalog maps a
 * part index to its resource id and feeds them. A lookup by name goes through find, which builds
 * each listed series with partsOfSeries and searches it with matchPartName; the index found can
 * then go to load or loadLimit. The catalog keeps only a reference, so the table must outlive it.
 */
#include "programmer/shell/part_definition.h"

#include <algorithm>

#include "text/no_case.h"

namespace tolvar::programmer {

namespace {

// Empty fields are kept so that positions stay fixed: "a||b" gives three fields, and an empty text
// gives one, which lets parseOptionRow read fields[0] unchecked. The views point into text and
// must not outlive it.
std::vector<std::string_view> splitFields(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find(separator, start);
    fields.push_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) return fields;
    start = bar + 1;
  }
}

}  // namespace

OptionRow parseOptionRow(std::string_view text, uint16_t languageIndex) {
  const auto fields = splitFields(text, '|');
  OptionRow row;
  row.index = int(parseNumber(fields[0]));
  if (fields.size() > 1) row.mask = uint8_t(parseNumber(fields[1]));
  if (fields.size() > 2) row.caption = fields[2];
  if (fields.size() > 3) row.tip = fields[3];
  // The English tip is at position 3, so language 1 reads position 4. A row of four fields keeps
  // the English tip; a field that is present but empty replaces it.
  if (languageIndex > 0 && fields.size() > size_t(3) + languageIndex)
    row.tip = fields[3 + languageIndex];
  return row;
}

std::vector<uint8_t> parseOptionBytes(std::string_view text) {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  while (bytes.size() < kOptionByteArea) {
    pos = text.find_first_not_of(" ,;|", pos);
    if (pos == std::string_view::npos) break;
    const size_t end = text.find_first_of(" ,;|", pos);
    bytes.push_back(uint8_t(parseNumber(text.substr(pos, end - pos))));
    if (end == std::string_view::npos) break;
    pos = end;
  }
  return bytes;
}

uint32_t loadLimitFromText(std::string_view text) {
  const size_t separator = text.find_first_of("|, ");
  if (separator != std::string_view::npos) {
    // A separator counts only when something other than separators follows it: "64|32" hands "32"
    // to parseNumber, while "64|" falls through and hands over the whole text.
    const std::string_view rest = text.substr(separator + 1);
    if (rest.find_first_not_of(" ,|") != std::string_view::npos) return parseNumber(rest);
  }
  return parseNumber(text);
}

std::optional<std::string> PartCatalog::text(uint16_t partIndex, uint16_t key) const {
  return table_.text(kPartDefinitionBase + partIndex, key);
}

uint32_t PartCatalog::number(uint16_t partIndex, uint16_t key) const {
  return table_.number(kPartDefinitionBase + partIndex, key);
}

std::optional<std::string> PartCatalog::name(uint16_t partIndex) const {
  auto t = text(partIndex, kKeyName);
  if (!t) return std::nullopt;
  return t->substr(0, t->find(' '));
}

std::vector<ComboEntry> PartCatalog::partsOfSeries(uint32_t seriesId) const {
  std::vector<ComboEntry> entries;
  for (uint32_t i = 0; i <= kLastPartIndex; ++i) {
    if (!findResource(table_.resources(), "DYNAMIC", kPartDefinitionBase + i)) continue;
    if (number(uint16_t(i), kKeySeries) != seriesId) continue;
    auto entryName = name(uint16_t(i));
    if (!entryName) continue;
    // Insertion past equal keys keeps ties in index order: parts 5, 130 and 133 have masked values
    // 5, 2 and 5 and end up as 130, 5, 133.
    auto at = entries.begin();
    while (at != entries.end() && (at->data & 0x7F) <= (i & 0x7F)) ++at;
    entries.insert(at, ComboEntry{*entryName, i});
  }
  return entries;
}

std::optional<size_t> matchPartName(const std::vector<ComboEntry>& entries, const std::string& name, int* malformed) {
  // The prefix pass covers the whole list first, so a later entry that starts with the name beats
  // an earlier one whose alternative form equals it.
  for (size_t i = 0; i < entries.size(); ++i)
    if (startsWithNoCase(entries[i].text, name)) return i;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& t = entries[i].text;
    const size_t open = t.find('(');
    if (open == std::string::npos) continue;
    const size_t close = t.find(')', open);
    if (close == std::string::npos) {
      if (malformed) ++*malformed;
      continue;
    }
    // For "AB12C(D)E", open is 5 and close is 7: formA is "AB12CE", keep is 2 * 5 - 7 + 1 = 4 and
    // formB is "AB12DE". An alternative longer than the text before it makes keep 0.
    const std::string inner = t.substr(open + 1, close - open - 1);
    const std::string after = t.substr(close + 1);
    const std::string formA = t.substr(0, open) + after;
    // The parenthesised text replaces as many characters just before "(".
    const long keep = std::max(0L, 2L * long(open) - long(close) + 1L);
    const std::string formB = t.substr(0, size_t(keep)) + inner + after;
    if (equalsNoCase(formA, name) || equalsNoCase(formB, name)) return i;
  }
  return std::nullopt;
}

std::optional<PartPlace> PartCatalog::find(const std::string& name) const {
  std::vector<Series> listed;
  for (const Series& s : kSeriesTable)
    if (s.listed) listed.push_back(s);
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Series& a, const Series& b) { return lowerAscii(a.name) < lowerAscii(b.name); });
  for (const Series& s : listed) {
    const std::vector<ComboEntry> entries = partsOfSeries(s.id);
    if (auto at = matchPartName(entries, name)) return PartPlace{s.id, uint16_t(entries[*at].data)};
  }
  return std::nullopt;
}

uint32_t PartCatalog::loadLimit(uint16_t partIndex) const {
  auto t = text(partIndex, kKeyCapacity);
  return t ? loadLimitFromText(*t) : 0;
}

void PartCatalog::load(uint16_t partIndex, CurrentPart& part) const {
  part.capacity = number(partIndex, kKeyCapacity);
  part.optionByteCount = uint8_t(number(partIndex, kKeyOptionByteCount));
  part.deviceWord = number(partIndex, kKeyDeviceWord);
  part.spareDeviceWord = number(partIndex, kKeySpareDeviceWord);
  for (uint16_t i = 0; i < part.deviceBytes.size(); ++i)
    part.deviceBytes[i] = uint8_t(number(partIndex, uint16_t(kKeyDeviceBytes + i)));
  if (auto n = name(partIndex)) part.name = *n;
  // The count is at most 255, so it fits the 260-byte area. With a count of 4 and two numbers in
  // key 15, bytes 0 and 1 come from the key, 2 and 3 stay 0xFF, and the rest keep what the cleared
  // record held.
  for (int i = 0; i < part.optionByteCount; ++i) part.optionBytes[size_t(i)] = 0xFF;
  if (auto t = text(partIndex, kKeyOptionBytes)) {
    const auto bytes = parseOptionBytes(*t);
    for (size_t i = 0; i < bytes.size(); ++i) part.optionBytes[i] = bytes[i];
  }
}

}  // namespace tolvar::programmer
