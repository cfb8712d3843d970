#include "platform/paths.h"

namespace tolvar {

// char8_t text is UTF-8 to std::filesystem on every system.
std::filesystem::path pathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool systemUsesWindowsPaths() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

}  // namespace tolvar
