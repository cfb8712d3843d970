// Intel HEX conversion of a code file's text into a flash image.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace tolvar::programmer {

struct IntelHexImage {
  // Image offsets 0 .. min(length, keepLimit) - 1; bytes no record wrote are 0xFF.
  std::vector<uint8_t> data;
  // Where the file's data ends (the highest end of a data record); may lie
  // beyond keepLimit, so the caller can warn about truncation.
  uint64_t length = 0;
};

// Converts the file's bytes. Only image bytes below keepLimit are kept, so an
// extended address record never makes the converter allocate its whole span.
IntelHexImage convertIntelHex(std::span<const uint8_t> text, uint64_t keepLimit);

}  // namespace tolvar::programmer
