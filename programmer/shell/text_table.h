// Text tables: texts keyed by a 16-bit id in a "DYNAMIC" resource, records of
// an id and a zero-terminated UTF-16LE text, ended by the id 0xFFFF. The same
// record format carries the part definitions.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/resources.h"
#include "text/no_case.h"

namespace tolvar::programmer {

// A text of the current text table by id (UTF-8), as the operations and the
// request form take it.
using TextLookup = std::function<std::string(int id)>;

inline constexpr uint32_t kTextTableBase = 256;  // + languageIndex
inline constexpr uint16_t kEndRecord = 0xFFFF;

// Walks the records of one resource for an id. Never reads past the end of
// the bytes, even when the end record or the last terminator is missing.
std::optional<std::u16string> findRecordText(ResourceBytes records, uint16_t id);

// A C integer literal with automatic base ("0x" hexadecimal, leading "0"
// octal, else decimal); reading stops at the first character that does not
// fit; an empty or unreadable text gives 0.
uint32_t parseNumber(std::string_view text);

// Hexadecimal digits read up to the first other character (no prefix); an
// empty text gives 0; values past 32 bits stay at 0xFFFFFFFF.
uint32_t parseHexPrefix(std::string_view text);

// The part of a text before the first '|' (caption) and after it (tool tip).
std::string captionPart(std::string_view text);
std::string tipPart(std::string_view text);

// Lookups in the "DYNAMIC" resources of one module (the program's own by
// default). Each lookup walks the resource from its start; nothing is cached.
class TextTable {
 public:
  explicit TextTable(const ResourceTable* resources = ownResources()) : resources_(resources) {}

  // The text (UTF-8) of an id in the resource, or none.
  std::optional<std::string> text(uint32_t resourceId, uint16_t id) const;
  // The text read as a number; 0 when it is missing.
  uint32_t number(uint32_t resourceId, uint16_t id) const;

  const ResourceTable* resources() const { return resources_; }

 private:
  const ResourceTable* resources_;
};

}  // namespace tolvar::programmer
