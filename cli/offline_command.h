// tolvar offline: Update Programmer from the command line. The part and the
// code are chosen as for tolvar program; the settings of the off-line dialog
// come from the options and pass through the dialog's own rules; then the
// programmer's Update Programmer stores the job in the adapter.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/adapter_session.h"
#include "cli/command.h"

namespace tolvar::cli {

struct OfflineOptions {
  std::string file;
  std::string part;                          // --part NAME
  std::string maxCounter;                    // --max-counter N (decimal, as typed)
  std::optional<std::string> serialString;   // --serial-string S (at most 12 characters)
  std::optional<uint32_t> serialNumber;      // --serial-number HEX
  std::optional<uint32_t> serialAddress;     // --serial-address HEX
  bool autoIncrement = false;                // --auto-increment
  SessionOptions session;
};

// Reads the options; answers the error text for bad input.
std::optional<std::string> parseOfflineOptions(const std::vector<std::string>& args, OfflineOptions* out);

int runOffline(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tolvar::cli
