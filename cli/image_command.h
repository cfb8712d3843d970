// tolvar image: builds the code buffer from code files exactly as the
// programmer's Load File does, writes it as raw binary and prints its size
// and checksum.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"

namespace tolvar::cli {

int runImage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tolvar::cli
