// tolvar verify, read and erase: the steps of Update Target one at a time,
// on its link sequence (the adapter opened, its firmware checked, the target
// link started, the part checked, ..., the link ended).
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace tolvar::cli {

// Reads the target's code back and compares it with a code file.
int runVerify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// Reads the target's code into a file.
int runRead(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// Erases the chip.
int runErase(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tolvar::cli
