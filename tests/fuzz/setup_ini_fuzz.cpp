// The INI parser over arbitrary bytes: writing back an unchanged document
// gives the same bytes, and every key line reads without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "setup/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto doc = tolvar::setup::IniDocument::parse(bytes);
  if (doc.serialize() != bytes) std::abort();
  for (const auto& s : doc.sections)
    for (const auto& l : s.lines) (void)tolvar::setup::iniLineValue(l).size(), (void)tolvar::setup::iniLineKey(l);
  return 0;
}
