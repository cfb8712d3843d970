// tolvar setup: the setup's Install, Uninstall and status on an IDE folder,
// and its adapter firmware update, on the same core and texts as TolvarSetup.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace tolvar::cli {

// args: the words after "setup":
//   install --mdk FOLDER | uninstall --mdk FOLDER | status --mdk FOLDER | firmware-update
// Answers the exit status: 0 done, 1 failed (a box was shown), 2 usage error.
int runSetup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tolvar::cli
