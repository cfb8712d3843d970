// The names of the file writer's temporaries, the same on every system.
#include <algorithm>
#include <cctype>

#include "platform/file_write.h"

namespace tolvar {

namespace {
constexpr const char* kTempInfix = ".tmp-";
constexpr size_t kMaxName = 255;  // a file name's limit on the file systems we write to
}  // namespace

std::string temporaryPrefixOf(const std::string& targetName) {
  const size_t suffix = std::char_traits<char>::length(kTempInfix) + kTemporaryRandomLetters;
  return targetName.substr(0, std::min(targetName.size(), kMaxName - suffix)) + kTempInfix;
}

bool isOurTemporaryOf(const std::string& name, const std::string& targetName) {
  const std::string prefix = temporaryPrefixOf(targetName);
  if (name.size() != prefix.size() + kTemporaryRandomLetters || name.compare(0, prefix.size(), prefix) != 0)
    return false;
  return std::all_of(name.begin() + long(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace tolvar
