// Part definitions: one "DYNAMIC" resource per MCU part (id 4096 + part
// index) in the text-table record format, and the built-in series table.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "programmer/shell/combo_model.h"
#include "programmer/shell/current_part.h"
#include "programmer/shell/text_table.h"

namespace tolvar::programmer {

inline constexpr uint32_t kPartDefinitionBase = 4096;
inline constexpr uint16_t kLastPartIndex = 4094;
inline constexpr int kOptionBoxCount = 12;

// Keys of a definition that the programmer reads.
enum PartKey : uint16_t {
  kKeyName = 0,
  kKeyCapacity = 1,
  kKeyOptionByteCount = 2,
  kKeyOptionBytes = 15,
  kKeySeries = 21,
  kKeyIapAddress = 22,
  kKeyDeviceBytes = 24,  // .. 26
  kKeyDeviceWord = 162,
  kKeySpareDeviceWord = 163,
  kKeyFirstOptionBox = 256,  // .. 267
};

struct Series {
  uint32_t id;
  const char* name;
  bool listed;
};

inline constexpr std::array<Series, 6> kSeriesTable = {{
    {1, "ZR32K6 Series", false},
    {2, "ZR32K5 Series", false},
    {3, "ZR32K4 Series", false},
    {4, "ZR32K3 Series", false},
    {5, "ZR32K2 Series", false},
    {6, "ZR32K1 Series", true},
}};

// One option checkbox row of a definition (keys 256..267).
struct OptionRow {
  int index = 0;     // option-byte index
  uint8_t mask = 0;  // bit mask
  std::string caption;
  std::string tip;   // for the language asked
};

// "index|mask|caption|English tip|Chinese tip": the tip for languageIndex n
// is field 4 + n when it exists, else the English one.
OptionRow parseOptionRow(std::string_view text, uint16_t languageIndex);

// The numbers of key 15 (separated by any of " ,;|"), low byte each, at most
// the option byte area.
std::vector<uint8_t> parseOptionBytes(std::string_view text);

// The loader's limit from the text of key 1: the second number when there are
// two, else the first.
uint32_t loadLimitFromText(std::string_view text);

// Where a part name (a command line's, tolvar's) falls in a part list: the
// first entry that starts with it, ignoring case; else the first whose text
// with its parenthesised alternative left out, or put in place of as many
// characters before "(", equals it, ignoring case. Entries passed over with
// a "(" but no ")" are counted in *malformed.
std::optional<size_t> matchPartName(const std::vector<ComboEntry>& entries, const std::string& name,
                                    int* malformed = nullptr);

// A part as the lists hold it: its series and its index.
struct PartPlace {
  uint32_t seriesId = 0;
  uint16_t partIndex = 0;
};

// The definitions of the parts, read through a text table's resources.
class PartCatalog {
 public:
  explicit PartCatalog(const TextTable& table) : table_(table) {}

  std::optional<std::string> text(uint16_t partIndex, uint16_t key) const;
  uint32_t number(uint16_t partIndex, uint16_t key) const;
  // Key 0 up to the first space; none when the part has no key 0.
  std::optional<std::string> name(uint16_t partIndex) const;

  // The part list of a series: entries of every part whose key 21 equals the
  // series id, ordered by their index masked with 0x7F (stable for equals).
  std::vector<ComboEntry> partsOfSeries(uint32_t seriesId) const;
  // A part by name over the listed series, in the order the series list
  // shows them (matchPartName within each); none when no part matches.
  std::optional<PartPlace> find(const std::string& name) const;
  // The loader's limit of a part (key 1, second number when there are two).
  uint32_t loadLimit(uint16_t partIndex) const;
  // Fills the definition's values into a cleared record: capacity, option
  // byte count, key 162/163, the device bytes, the name and the option bytes.
  void load(uint16_t partIndex, CurrentPart& part) const;

 private:
  const TextTable& table_;
};

}  // namespace tolvar::programmer
