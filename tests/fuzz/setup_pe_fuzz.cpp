// The PE version reader over arbitrary bytes: it must refuse or read, never
// read outside its input.
#include <cstddef>
#include <cstdint>

#include "setup/product_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvar::Version v;
  tolvar::setup::parsePeProductVersion(std::span<const uint8_t>(data, size), &v);
  return 0;
}
