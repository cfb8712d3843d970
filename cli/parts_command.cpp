/*
 * Prints the part catalogue as indented text or, with --json, as one document. Both forms walk
 * kSeriesTable in its order, skip the series not marked as listed and ask one PartCatalog for the
 * parts of each and their numbers. A field added to one form has to be added to the other by hand.
 */
#include "cli/parts_command.h"

#include <nlohmann/json.hpp>

#include "cli/options.h"
#include "cli/report.h"
#include "hexedit/model/hex_model.h"
#include "platform/ui.h"
#include "programmer/shell/part_definition.h"

namespace tolvar::cli {

namespace {

constexpr const char* kPartsUsage = "usage: tolvar parts\n";
constexpr const char* kPartsAbout =
    "  Lists the MCU series and, under each, its parts as the programmer's lists\n"
    "  show them: name, part index, code capacity and option-byte count.\n";

}  // namespace

int runParts(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CommandLine line("tolvar parts", kPartsUsage, kPartsAbout);
  if (auto status = line.parse(args, out, err)) return *status;
  programmer::TextTable texts;
  programmer::PartCatalog parts(texts);
  if (line.output.json) {
    // The ordered type keeps the keys in the order they are added here; the plain json type would
    // sort them by name.
    nlohmann::ordered_json doc{{"series", nlohmann::ordered_json::array()}};
    for (const programmer::Series& series : programmer::kSeriesTable) {
      if (!series.listed) continue;
      nlohmann::ordered_json entry{{"name", series.name}, {"parts", nlohmann::ordered_json::array()}};
      for (const programmer::ComboEntry& part : parts.partsOfSeries(series.id)) {
        // The entry's data is the part index, narrowed to 16 bits; it is the key for both number()
        // lookups below.
        const uint16_t index = uint16_t(part.data);
        entry["parts"].push_back({{"name", part.text},
                                  {"index", index},
                                  {"capacity", parts.number(index, programmer::kKeyCapacity)},
                                  {"optionBytes", uint8_t(parts.number(index, programmer::kKeyOptionByteCount))}});
      }
      doc["series"].push_back(entry);
    }
    Report::get().documentPrinted();
    // All series go out as a single event, after the loop has completed the document.
    Report::get().event(doc);
    return kExitOk;
  }
  for (const programmer::Series& series : programmer::kSeriesTable) {
    if (!series.listed) continue;
    out << series.name << "\n";
    for (const programmer::ComboEntry& entry : parts.partsOfSeries(series.id)) {
      const uint16_t index = uint16_t(entry.data);
      // The capacity is printed twice, in hex and in decimal: 4096 gives "0x1000 (4096 bytes)".
      // The casts give %u and %X the unsigned type they expect.
      out << format("  %-12s index %-4u capacity 0x%X (%u bytes), %u option bytes\n", entry.text.c_str(),
                    unsigned(index), unsigned(parts.number(index, programmer::kKeyCapacity)),
                    unsigned(parts.number(index, programmer::kKeyCapacity)),
                    unsigned(uint8_t(parts.number(index, programmer::kKeyOptionByteCount))));
    }
  }
  return kExitOk;
}

}  // namespace tolvar::cli
