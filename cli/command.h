// A subcommand of the tolvar command: its name, a one-line summary for the
// overview, and its entry. Each subcommand lives in its own source file; the
// table in main.cpp lists them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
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

// A hexadecimal argument of 1 to maxDigits digits, with or without "0x";
// none for anything else.
std::optional<uint32_t> parseHexArgument(std::string text, size_t maxDigits = 8);

}  // namespace tolvar::cli
