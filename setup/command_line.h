// TolvarSetup's own arguments: help and version answer on the terminal, so
// that scripts and package checks can ask without a window or a display.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/resources.h"

namespace tolvar::setup {

// What "--help"/"-h" or "--version", given alone, prints instead of opening
// the dialog; none for every other command line, which opens the dialog as
// before (the setup takes no arguments of its own).
std::optional<std::string> setupCommandLineAnswer(const std::vector<std::string>& args,
                                                  const ResourceTable* resources = ownResources());

}  // namespace tolvar::setup
