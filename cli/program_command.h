// tolvar program: Update Target from the command line. The part is chosen
// as on the programmer's command line, the file loaded as Load File does,
// the option boxes set by their captions, and then the programmer's own
// Update Target runs against the adapter, with its texts.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/adapter_session.h"
#include "cli/command.h"

namespace tolvar::cli {

struct ProgramOptions {
  std::string file;
  std::string part;                                      // --part NAME
  std::optional<uint32_t> iap;                           // --iap ADDR: the IAP area at ADDR
  std::vector<std::pair<std::string, bool>> options;     // --option NAME=on|off, in order
  std::optional<uint32_t> iwdgcnt;                       // --iwdgcnt HEX (0..FFFFF)
  bool truncate = false;                                 // answer the truncation warning with OK
  SessionOptions session;
};

// Reads the options; answers the error text for bad input.
std::optional<std::string> parseProgramOptions(const std::vector<std::string>& args, ProgramOptions* out);

int runProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tolvar::cli
