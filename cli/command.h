// A subcommand of the tolvar command: its name, a one-line summary for the
// overview, and its entry. Each subcommand lives in its own source file; the
// table in main.cpp lists them.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace tolvar::cli {

// Exit statuses every subcommand answers.
enum ExitStatus : int {
  kExitOk = 0,
  kExitFailed = 1,    // the work could not be done
  kExitBadInput = 2,  // unknown option, missing or malformed argument
};

// args: the words after the subcommand's name.
using CommandEntry = int (*)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

struct Command {
  const char* name;
  const char* summary;
  CommandEntry run;
};

// True when args ask for the subcommand's help ("--help" or "-h").
bool wantsHelp(const std::vector<std::string>& args);

}  // namespace tolvar::cli
