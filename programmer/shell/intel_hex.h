// Intel HEX conversion of a code file's text into a flash image.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "programmer/shell/text_lines.h"

namespace tolvar::programmer {

// What is wrong with a broken file, at the line where it breaks.
enum class IntelHexFault : uint8_t {
  None,           // the file ends with its end record
  BadChecksum,    // the 8-bit sum of the line's bytes is not 0
  NotARecord,     // a line starting with ':' too short for count, address, type and sum
  CountPastLine,  // the count claims more data bytes than the line holds
  UndefinedType,  // a record type other than 0 to 5
  MissingEnd,     // the text ends without an end-of-file record
  NoColon,        // a line that holds something other than a record
  LineOverCount,  // the line holds more than its count says
};

struct IntelHexProblem {
  IntelHexFault fault = IntelHexFault::None;
  // 1-based, as an editor numbers lines (CR LF, CR or LF end a line). For a
  // missing end record: the last line of the text.
  uint64_t line = 0;
  uint8_t recordType = 0;  // the type read, for UndefinedType
};

struct IntelHexImage {
  // Image offsets 0 .. min(length, keepLimit) - 1; bytes no record wrote are 0xFF.
  std::vector<uint8_t> data;
  // Where the file's data ends (the highest end of a data record); may lie
  // beyond keepLimit, so the caller can warn about truncation.
  uint64_t length = 0;
  // Where the file's data starts (the lowest address of a data byte); none
  // when no record carries a byte. At or beyond keepLimit: nothing was kept.
  std::optional<uint64_t> lowest;
  // Where and why the conversion stopped short; None for a whole file.
  IntelHexProblem problem;
};

// Converts the file's text, which may arrive in pieces of any size. A UTF-8
// byte-order mark at the very start is skipped; blank lines and blanks or
// tabs around a record are allowed. Every other line must be one record: ':'
// and exactly 5 + count byte pairs (count, address, type, data, sum), which
// decode whatever the characters (no character is rejected). Data records
// (type 0), extended segment (2) and extended linear (4) address records are
// taken; start-address records (3, 5) carry nothing for the image and are
// passed over; the end record (1) ends the conversion. A line that is not a
// record, whose length is not what its count says, whose 8-bit sum is not 0,
// or whose type is undefined stops the conversion there, keeps what came
// before and is named in `problem`, as is a text without an end record. An
// upper address byte of 0x08 counts as 0x00. Only image bytes below keepLimit
// are kept, so neither an extended address record nor the text's length makes
// the converter hold more than the image and one line.
class IntelHexConverter {
 public:
  explicit IntelHexConverter(uint64_t keepLimit);
  // Takes the next piece of the text; false once the conversion has ended
  // (end record or a broken line), when the rest of the text changes nothing.
  bool feed(std::span<const uint8_t> piece);
  // The text has ended; the converter is spent.
  IntelHexImage finish();

 private:
  bool line(std::span<const uint8_t> text, uint64_t number, bool cut);
  void stop(IntelHexFault fault, uint64_t number, uint8_t type = 0);

  uint64_t keepLimit_;
  TextLines lines_;
  IntelHexImage out_;
  std::vector<uint8_t> record_;  // one record's bytes
  uint64_t base_ = 0;
  uint64_t lastLine_ = 0;  // the last line that held anything
  bool ended_ = false;     // by the end record
  bool stopped_ = false;   // by the end record or a broken line
};

// The whole text at once.
IntelHexImage convertIntelHex(std::span<const uint8_t> text, uint64_t keepLimit);

// "<file>, line N: <what is wrong>" for a broken file; empty for None.
std::string intelHexProblemText(std::string_view fileName, const IntelHexProblem& problem);

}  // namespace tolvar::programmer
