// Motorola S-record conversion of a code file's text into a flash image.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "programmer/shell/text_lines.h"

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
  // The lowest address of a data byte; none when no record carries one.
  std::optional<uint64_t> lowest;
  // Set when the text breaks the format; data holds what came before.
  std::optional<FormatBreak> broken;
};

// Converts the file's text, which may arrive in pieces of any size. Lines
// split at CR LF, CR or LF; a UTF-8 byte-order mark at the very start, blank
// lines and blanks or tabs around a record are allowed. S0 (header) and S5/S6
// (counts) are read and checked; S1, S2 and S3 carry data at 16-, 24- and
// 32-bit addresses; S7, S8 or S9 ends the file, and only blank lines may
// follow it. A line that is not a record, a bad hexadecimal digit, a count
// that does not match the line, a bad checksum, an unknown type or a missing
// end record stop the conversion and are reported. An address whose upper
// byte is 0x08 counts as 0x00. Only image bytes below keepLimit are kept, and
// the text is never held beyond one line.
class SRecordConverter {
 public:
  explicit SRecordConverter(uint64_t keepLimit);
  // Takes the next piece of the text; false once the file is broken, when
  // the rest of the text changes nothing.
  bool feed(std::span<const uint8_t> piece);
  // The text has ended; the converter is spent.
  SRecordImage finish();

 private:
  bool line(std::span<const uint8_t> text, uint64_t number, bool cut);
  bool stop(uint64_t number, std::string what);

  uint64_t keepLimit_;
  TextLines lines_;
  SRecordImage out_;
  std::vector<uint8_t> record_;
  uint64_t dataRecords_ = 0;
  uint64_t lastLine_ = 0;  // the last line that held anything
  bool ended_ = false;
};

// The whole text at once.
SRecordImage convertSRecord(std::span<const uint8_t> text, uint64_t keepLimit);

}  // namespace tolvar::programmer
