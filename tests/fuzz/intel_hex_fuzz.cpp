// Intel HEX conversion over arbitrary bytes: it must stay inside its input,
// keep no more than the limit and describe its image consistently.
#include <cstdint>
#include <cstdlib>

#include "programmer/shell/intel_hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the limit, so short and long limits both get tried.
  const uint64_t limits[] = {0, 0x10, 0x8000, 0x10000, 0x20000};
  uint64_t limit = size ? limits[data[0] % 5] : 0x10000;
  auto image = tolvar::programmer::convertIntelHex({data, size}, limit);
  if (image.data.size() > limit) std::abort();
  if (image.data.size() != (image.length < limit ? image.length : limit)) std::abort();
  return 0;
}
