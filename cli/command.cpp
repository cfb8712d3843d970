#include "cli/command.h"

namespace tolvar::cli {

bool wantsHelp(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

}  // namespace tolvar::cli
