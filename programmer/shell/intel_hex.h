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

// Converts the file's bytes. Lines split at runs of CR and LF; a line starting
// with ':' decodes in character pairs (no character is rejected). Data records
// (type 0), extended segment (2) and extended linear (4) address records are
// taken; any other type ends the conversion after its line. A line whose 8-bit
// sum is not 0, or whose record runs past the end of the line, stops the
// conversion there and keeps what came before, without a message. An upper
// address byte of 0x08 counts as 0x00. Only image bytes below keepLimit are
// kept, so an extended address record never makes the converter allocate its
// whole span.
IntelHexImage convertIntelHex(std::span<const uint8_t> text, uint64_t keepLimit);

}  // namespace tolvar::programmer
