// The programs' settings file: whatever it holds (edited by hand, cut short,
// written by another version), the values read back as they were written and
// a write keeps every other value the file had.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// The sections and keys the programmer and the setup keep.
const char* const kSections[] = {"Settings", "Setting"};
const char* const kKeys[] = {"CheckVersion", "BodyID", "pOR", "LoadPath", "ZpfSavePath", "UpdateServer", "ToolsMenuKey"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvar::fuzz::FuzzInput in(data, size);
  const uint8_t op = in.byte();
  const std::string section = kSections[op & 1];
  const std::string key = kKeys[(op >> 1) % 7];
  const std::string value = in.text(64);
  const std::vector<uint8_t> binary(value.begin(), value.end());
  const int number = int(in.u32());
  const std::filesystem::path file = tolvar::fuzz::scratchFolder() / "Tolvar_Programmer.ini";
  tolvar::fuzz::writeFile(file, in.rest());
  tolvar::Settings s(file);

  std::vector<std::optional<std::string>> before;
  for (const char* sec : kSections)
    for (const char* k : kKeys) {
      before.push_back(s.getString(sec, k));
      (void)s.getInt(sec, k);
      (void)s.getBinary(sec, k);
    }
  switch ((op >> 4) % 4) {
    case 0:
      if (s.setString(section, key, value) != 0 || s.getString(section, key) != value) std::abort();
      break;
    case 1:
      if (s.setInt(section, key, number) != 0 || s.getInt(section, key) != number) std::abort();
      break;
    case 2:
      if (s.setBinary(section, key, binary) != 0 || s.getBinary(section, key) != binary) std::abort();
      break;
    default:
      if (s.remove(section, key) != 0 || s.getString(section, key)) std::abort();
  }
  size_t i = 0;
  for (const char* sec : kSections)
    for (const char* k : kKeys) {
      if ((sec != section || k != key) && s.getString(sec, k) != before[i]) std::abort();
      ++i;
    }
  return 0;
}
