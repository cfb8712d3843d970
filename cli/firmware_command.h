// tolvar firmware: the programmer's adapter firmware check (--check) and
// its firmware update (--update) from the command line.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "cli/adapter_session.h"
#include "cli/command.h"

namespace tolvar::cli {

int runFirmware(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tolvar::cli
