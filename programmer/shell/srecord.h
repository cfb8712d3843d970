// Motorola S-record conversion of a code file's text into a flash image.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvar::programmer {

// Where a code file stops being what it claims to be: its line (text
// formats) or byte offset (binary formats), and what is wrong there.
struct FormatBreak {
  uint64_t line = 0;    // 1-based; 0 when the place is an offset
  uint64_t offset = 0;  // byte offset in the file, when line is 0
  std::string what;
};

struct SRecordImage {
  // Image offsets 0 .. min(length, keepLimit) - 1; bytes no record wrote are 0xFF.
  std::vector<uint8_t> data;
  // Where the file's data ends (the highest end of a data record); may lie
  // beyond keepLimit.
  uint64_t length = 0;
  // Set when the text breaks the format; data holds what came before.
  std::optional<FormatBreak> broken;
};

// Converts the file's bytes. Lines split at runs of CR and LF; blank lines
// are skipped. S0 (header) and S5/S6 (counts) are read and checked; S1, S2
// and S3 carry data at 16-, 24- and 32-bit addresses; S7, S8 or S9 ends the
// file. A line that is not a record, a bad hexadecimal digit, a count that
// does not match the line, a bad checksum, an unknown type or a missing end
// record stop the conversion and are reported. An address whose upper byte
// is 0x08 counts as 0x00. Only image bytes below keepLimit are kept.
SRecordImage convertSRecord(std::span<const uint8_t> text, uint64_t keepLimit);

}  // namespace tolvar::programmer
