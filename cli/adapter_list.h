// The adapters this process can see (a real bus, or the simulators that
// BRISA_SIM_SOCKET names), with what tolvar list shows of each: identity,
// serial number, firmware version, where it is and whether it can be opened.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/hid_backend.h"

namespace tolvar::cli {

struct AdapterEntry {
  HidDeviceInfo device;
  std::string identity;  // "normal", "loader" or "ISP"
  std::string firmware;  // "v2.07"; "" when not read (a loader, or not opened)
  uint32_t openError = 0;  // 0: this user can open it; else why not (kErrorBusy: another program has it)
  std::string problem;     // the text that says why it cannot be opened
};

// Every adapter identity (vendor 0xF5A1, its five product ids) on backend;
// with query, each is opened to read its firmware version and to learn
// whether it can be opened.
std::vector<AdapterEntry> findAdapters(HidBackend& backend, bool query);

// The firmware query (command 2) of an open adapter running its application:
// "v2.07"; "" when it gives no valid answer.
std::string adapterFirmwareVersion(HidDevice& device);

// One line per adapter.
void printAdapters(const std::vector<AdapterEntry>& adapters, std::ostream& out);

}  // namespace tolvar::cli
