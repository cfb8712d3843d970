/*
 * Lists the connected adapters, as a table or as one JSON document, for the list command. runList
 * parses the arguments and passes the choice of format to listAdapters, which searches once,
 * prints what it found and derives the exit status from whether the list is empty.
 */
#include "cli/list_command.h"

#include <nlohmann/json.hpp>

#include "cli/adapter_list.h"
#include "cli/adapter_session.h"
#include "cli/options.h"
#include "cli/report.h"
#include "platform/errors.h"
#include "platform/ui.h"

namespace tolvar::cli {

// An adapter that cannot be opened is still listed, with its reason, and does not affect the exit
// status; only an empty list does.
int listAdapters(bool json, std::ostream& out, std::ostream& err) {
  const std::vector<AdapterEntry> adapters = findAdapters(hidBackendUnselected(), true);
  if (json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const AdapterEntry& a : adapters) {
      // Firmware and problem become null when they are empty, so a reader can tell "not known" or
      // "none" from a text. An adapter held by another program has usable false and busy true; any
      // other open error leaves both false.
      list.push_back({{"identity", a.identity},
                      {"productId", format("0x%04X", a.device.productId)},
                      {"serial", a.device.serialNumber},
                      {"firmware", a.firmware.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(a.firmware)},
                      {"location", a.device.location.empty() ? a.device.path : a.device.location},
                      {"usable", a.openError == 0},
                      {"busy", a.openError == kErrorBusy},
                      {"problem", a.problem.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(a.problem)}});
    }
    Report::get().documentPrinted();
    Report::get().event(nlohmann::ordered_json{{"adapters", list}});
  } else {
    printAdapters(adapters, out);
  }
  // Checked after printing, so --json yields its document, with an empty array, even when the
  // status is kExitNoAdapter. The message goes to err and stays out of that document.
  if (adapters.empty()) {
    err << "tolvar list: no adapter found\n";
    return kExitNoAdapter;
  }
  return kExitOk;
}

}  // namespace tolvar::cli

namespace tolvar::cli {

namespace {

constexpr const char* kListUsage = "usage: tolvar list [--json]\n";
constexpr const char* kListAbout =
    "  Lists every adapter this user's programs can see, one line each: identity\n"
    "  (normal, loader, ISP), product id, serial number, firmware version, where it\n"
    "  is (hidraw node, or simulator socket) and whether it can be opened: \"usable\",\n"
    "  \"busy\" (another program is using it), or \"not usable\" with the reason (for a\n"
    "  node this user may not open: its owner, group and mode and the udev rule that\n"
    "  grants it). The serial number or the node selects an adapter for the other\n"
    "  commands (--probe). The adapters are those on the USB bus, or the simulators\n"
    "  that BRISA_SIM_SOCKET names (several separated by ':').\n";
constexpr const char* kListFooter = "  Exit status: 0 listed, 3 no adapter found.\n";

}  // namespace

int runList(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // A status returned by parse ends the command before any adapter is searched for; an empty one
  // means that the listing should go ahead.
  CommandLine line("tolvar list", kListUsage, kListAbout, kListFooter);
  // --json (one of every command's options) prints one document, {"adapters": [...]}.
  if (auto status = line.parse(args, out, err)) return *status;
  return listAdapters(line.output.json, out, err);
}

}  // namespace tolvar::cli
