#include "cli/list_command.h"

#include <nlohmann/json.hpp>

#include "cli/adapter_list.h"
#include "cli/adapter_session.h"
#include "platform/errors.h"
#include "platform/ui.h"

namespace tolvar::cli {

int listAdapters(bool json, std::ostream& out, std::ostream& err) {
  const std::vector<AdapterEntry> adapters = findAdapters(hidBackendUnselected(), true);
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const AdapterEntry& a : adapters) {
      list.push_back({{"identity", a.identity},
                      {"productId", format("0x%04X", a.device.productId)},
                      {"serial", a.device.serialNumber},
                      {"firmware", a.firmware.empty() ? nlohmann::json(nullptr) : nlohmann::json(a.firmware)},
                      {"location", a.device.location.empty() ? a.device.path : a.device.location},
                      {"usable", a.openError == 0},
                      {"busy", a.openError == kErrorBusy},
                      {"problem", a.problem.empty() ? nlohmann::json(nullptr) : nlohmann::json(a.problem)}});
    }
    out << nlohmann::json{{"adapters", list}}.dump(2) << "\n";
  } else {
    printAdapters(adapters, out);
  }
  if (adapters.empty()) {
    err << "tolvar list: no adapter found\n";
    return kExitNoAdapter;
  }
  return kExitOk;
}

}  // namespace tolvar::cli
