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

int runOffline(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tolvar::cli
