// The published version file: any bytes read as a profile, any value as a version.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/update_check.h"
#include "common/version_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* key : {"Version", "URL"}) {
    tolvar::ProfileString s = tolvar::readProfileString(text, tolvar::kVersionSection, key, tolvar::kUrlChars);
    if (s.value.size() > 4 * tolvar::kUrlChars) __builtin_trap();
    auto parts = tolvar::parseDottedVersion(s.value);
    (void)parts;
    (void)tolvar::isWebAddress(s.value);
  }
  auto parts = tolvar::parseDottedVersion(text);
  (void)tolvar::packVersion(parts[0], parts[1], parts[2], parts[3]);
  return 0;
}
