// tolvar image: builds the code buffer from code files exactly as the
// programmer's Load File does, writes it as raw binary and prints its size
// and checksum.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"

namespace tolvar::cli {

struct ImageInput {
  std::string path;
  std::optional<uint32_t> address;  // "@ADDR": the IAP area at that offset
};

struct ImageOptions {
  std::string part;    // --part NAME
  std::string output;  // -o OUT.bin
  bool truncate = false;  // answer the truncation warning with OK
  std::vector<ImageInput> inputs;
};

// Reads the options; answers the error text for bad input.
std::optional<std::string> parseImageOptions(const std::vector<std::string>& args, ImageOptions* out);

int runImage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tolvar::cli
