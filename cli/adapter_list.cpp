/*
 * Lists the adapters a HID backend shows and prints one line for each. Devices are filtered by
 * vendor and product id; when a query is wanted, each entry is then opened to learn whether it can
 * be used, and one that is not in ISP mode is asked for its firmware version. That question and
 * its answer travel as feature reports paired by a token.
 */
#include "cli/adapter_list.h"

#include <chrono>
#include <functional>
#include <thread>

#include "protocol/brisa_protocol.h"
#include "platform/errors.h"
#include "platform/hid_udev_events.h"
#include "platform/ui.h"

namespace tolvar::cli {
namespace {

std::string identityOf(uint16_t productId) {
  if (productId == brisa::kPidAp) return "normal";
  if (productId == brisa::kPidIsp || productId == brisa::kPidIspAlt) return "ISP";
  return "loader";  // 0x0331, 0x0FFF: answered with a firmware update
}

}  // namespace

std::string adapterFirmwareVersion(HidDevice& device) {
  const uint16_t length = device.info().featureReportLength;
  // The buffers below are as long as the report length the device declares, so a report with no
  // byte at index kInfoCapability is turned away before anything is indexed.
  if (length <= brisa::kInfoCapability) return {};
  // Setting the lowest bit makes the token odd, so it is never 0 and a zero-filled answer cannot
  // pass for the reply to this request.
  const uint8_t token = uint8_t(std::chrono::steady_clock::now().time_since_epoch().count() | 1);
  std::vector<uint8_t> report(length, 0);
  report[1] = brisa::kRequestMarker;
  report[2] = token;
  report[3] = brisa::kRequestKind;
  report[4] = brisa::kCmdFirmwareInfo;
  if (device.setFeature(report) != 0) return {};
  std::vector<uint8_t> answer(length, 0);
  if (device.getFeature(answer) != 0 || answer[1] != brisa::kCmdFirmwareInfo || answer[2] != token) return {};
  // Both numbers are printed in hexadecimal: bytes 2 and 7 give v2.07, and a minor byte of 16
  // gives .10.
  return format("v%X.%02X", answer[brisa::kInfoMajor], answer[brisa::kInfoMinor]);
}

std::vector<AdapterEntry> findAdapters(HidBackend& backend, bool query) {
  std::vector<AdapterEntry> out;
  for (const HidDeviceInfo& d : backend.enumerate()) {
    if (!isAdapterIdentity(d.vendorId, d.productId)) continue;
    AdapterEntry e;
    e.device = d;
    e.identity = identityOf(d.productId);
    out.push_back(std::move(e));
  }
  if (!query) return out;
  // Each adapter is asked on a thread of its own: a line of them answers in
  // the time of the slowest, not of all one after the other.
  auto ask = [&backend](AdapterEntry& e) {
    const HidDeviceInfo& d = e.device;
    uint32_t error = 0;
    auto device = backend.open(d.path, &error);
    // A device that opened without read and write access counts as not usable; access denied
    // stands in when it carries no error of its own.
    if (device && !device->info().readWrite) error = device->info().openError ? device->info().openError : kErrorAccessDenied;
    if (!device && error == 0) error = kErrorGenFailure;
    e.openError = device && device->info().readWrite ? 0 : error;
    if (e.openError != 0) e.problem = hidOpenErrorText(d, e.openError);
    else if (e.identity != "ISP") e.firmware = adapterFirmwareVersion(*device);
  };
  if (out.size() == 1) {
    ask(out.front());
    return out;
  }
  std::vector<std::thread> asking;
  // The threads hold references into out and to backend, so out must not grow and the function
  // must not return before the joins.
  for (AdapterEntry& e : out) asking.emplace_back(ask, std::ref(e));
  for (std::thread& t : asking) t.join();
  return out;
}

void printAdapters(const std::vector<AdapterEntry>& adapters, std::ostream& out) {
  for (const AdapterEntry& a : adapters) {
    out << format("%-6s 0x%04X  serial %-12s firmware %-6s at %s  ", a.identity.c_str(), a.device.productId,
                  a.device.serialNumber.empty() ? "-" : a.device.serialNumber.c_str(),
                  a.firmware.empty() ? "-" : a.firmware.c_str(),
                  (a.device.location.empty() ? a.device.path : a.device.location).c_str());
    if (a.openError == 0) out << "usable\n";
    else if (a.openError == kErrorBusy) out << "busy: another program is using it\n";
    else out << "not usable: " << a.problem << "\n";
  }
}

}  // namespace tolvar::cli
