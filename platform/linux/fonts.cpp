/*
 * Names two fixed Tahoma files in Wine's font folder, and no substitute font.
 */
#include "platform/fonts.h"

namespace tolvar {

std::vector<std::filesystem::path> dialogFontFiles() {
  return {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"};
}

std::string systemFontSubstitute(const std::string&) { return {}; }

}  // namespace tolvar
