/*
 * Turns the words of a command line into numbers and code file inputs. The address behind a file
 * name goes through the same hexadecimal reading as other hexadecimal arguments.
 */
#include "cli/command.h"

#include <cctype>
#include <filesystem>

#include "platform/paths.h"

namespace tolvar::cli {

std::optional<uint32_t> parseHexArgument(std::string text, size_t maxDigits) {
  if (text.starts_with("0x") || text.starts_with("0X")) text = text.substr(2);
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // Each digit takes four bits, so maxDigits must stay at 8 or below: "1F" gives 1, then 1 << 4
    // | 15 = 31.
    value = value << 4 | uint32_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10));
  }
  return value;
}

std::optional<std::string> parseImageInputs(const std::vector<std::string>& args, std::vector<ImageInput>* out) {
  out->clear();
  for (const std::string& a : args) {
    ImageInput input{a, std::nullopt};
    std::error_code ec;
    const size_t at = a.rfind('@');
    // A failed existence check counts as absent, and the name is split.
    if (at != std::string::npos && !std::filesystem::exists(pathFromUtf8(a), ec)) {
      input.path = a.substr(0, at);
      input.address = parseHexArgument(a.substr(at + 1));
      if (!input.address) return "bad address in \"" + a + "\" (hexadecimal expected)";
    }
    out->push_back(std::move(input));
  }
  return std::nullopt;
}

}  // namespace tolvar::cli
