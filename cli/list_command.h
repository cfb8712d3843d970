// tolvar list: every adapter this process can see, one line each (or one
// JSON document with --json).
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace tolvar::cli {

// Lists them; 0, or kExitNoAdapter when there is none.
int listAdapters(bool json, std::ostream& out, std::ostream& err);

int runList(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tolvar::cli
