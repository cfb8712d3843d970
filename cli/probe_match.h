// What --probe names: an adapter by its serial number, node or location as
// tolvar list shows them, or by the beginning of its serial number.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "cli/adapter_list.h"

namespace tolvar::cli {

// The adapter that a --probe text names among the adapters there: an exact
// serial number, node or location, else the one serial number that begins
// with it (any letter case). *matches lists the serial numbers it could
// mean; none and an empty list when nothing matches.
std::optional<AdapterEntry> matchProbe(const std::string& probe, const std::vector<AdapterEntry>& adapters,
                                       std::vector<std::string>* matches);

// Why a --probe text is refused: it begins several serial numbers.
std::string ambiguousProbeText(const std::string& probe, const std::vector<std::string>& matches);

}  // namespace tolvar::cli
