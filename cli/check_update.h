// tolvar check-update: asks the update server for the published programmer
// version and prints what the programmer's "Check update" would show.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace tolvar::cli {

// args: the words after "check-update". Answers the exit status: kExitOk
// when the check ran (up to date or an update offered), kExitFailed when it
// could not run, kExitBadInput for a usage error.
int runCheckUpdate(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tolvar::cli
