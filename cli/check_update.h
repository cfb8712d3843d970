// tolvar check-update: asks the update server for the published programmer
// version and prints what the programmer's "Check update" would show.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace tolvar::cli {

// args: the words after "check-update". Answers the exit status: 0 when the
// check ran (up to date or an update offered), 1 when it could not run,
// 2 for a usage error.
int runCheckUpdate(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tolvar::cli
