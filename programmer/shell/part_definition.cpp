#include "programmer/shell/part_definition.h"

namespace tolvar::programmer {

namespace {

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
    auto at = entries.begin();
    while (at != entries.end() && (at->data & 0x7F) <= (i & 0x7F)) ++at;
    entries.insert(at, ComboEntry{*entryName, i});
  }
  return entries;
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
  for (int i = 0; i < part.optionByteCount; ++i) part.optionBytes[size_t(i)] = 0xFF;
  if (auto t = text(partIndex, kKeyOptionBytes)) {
    const auto bytes = parseOptionBytes(*t);
    for (size_t i = 0; i < bytes.size(); ++i) part.optionBytes[i] = bytes[i];
  }
}

}  // namespace tolvar::programmer
