// A subcommand of the tolvar command: its name, a one-line summary for the
// overview, and its entry. Each subcommand lives in its own source file; the
// table in main.cpp lists them. Their options are read by the shared parser
// of options.h.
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

// A hexadecimal argument of 1 to maxDigits digits, with or without "0x";
// none for anything else.
std::optional<uint32_t> parseHexArgument(std::string text, size_t maxDigits = 8);

// A code file argument, "FILE" or "FILE@ADDR" (ADDR hexadecimal: the IAP
// area at that offset). A file whose name holds "@" is taken whole when it
// exists.
struct ImageInput {
  std::string path;
  std::optional<uint32_t> address;
};
// Reads the code file arguments; answers the error text for a bad address.
std::optional<std::string> parseImageInputs(const std::vector<std::string>& args, std::vector<ImageInput>* out);

}  // namespace tolvar::cli
