// tolvar program: Update Target from the command line. The part is chosen
// as on the programmer's command line, the file loaded as Load File does,
// the option boxes set by their captions, and then the programmer's own
// Update Target runs against the adapter, with its texts.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/adapter_session.h"
#include "cli/command.h"

namespace tolvar::cli {

int runProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tolvar::cli
