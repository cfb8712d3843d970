// tolvar parts: the MCU series and parts the programmer offers, in the order
// of its lists.
#pragma once
#include "cli/command.h"

namespace tolvar::cli {

int runParts(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tolvar::cli
