// tolvar firmware: the programmer's adapter firmware check (--check) and
// its firmware update (--update) from the command line.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "cli/adapter_session.h"
#include "cli/command.h"

namespace tolvar::cli {

struct FirmwareOptions {
  bool check = false;   // --check
  bool update = false;  // --update
  SessionOptions session;
};

// Reads the options; answers the error text for bad input.
std::optional<std::string> parseFirmwareOptions(const std::vector<std::string>& args, FirmwareOptions* out);

int runFirmware(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tolvar::cli
