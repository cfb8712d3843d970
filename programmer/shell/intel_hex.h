// Intel HEX conversion of a code file's text into a flash image.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar::programmer {

// What is wrong with a broken file, at the line where it breaks.
enum class IntelHexFault : uint8_t {
  None,           // the file ends with its end record
  BadChecksum,    // the 8-bit sum of the line's bytes is not 0
  NotARecord,     // a line starting with ':' too short for count, address, type and sum
  CountPastLine,  // the count claims more data bytes than the line holds
  UndefinedType,  // a record type other than 0 to 5
  MissingEnd,     // the text ends without an end-of-file record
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
  // Where and why the conversion stopped short; None for a whole file.
  IntelHexProblem problem;
};

// Converts the file's bytes. Lines split at runs of CR and LF; a line starting
// with ':' decodes in character pairs (no character is rejected); other lines
// are skipped. Data records (type 0), extended segment (2) and extended linear
// (4) address records are taken; start-address records (3, 5) carry nothing for
// the image and are passed over; the end record (1) ends the conversion. A line
// whose 8-bit sum is not 0, that is too short to be a record, whose record runs
// past the end of the line, or whose type is undefined stops the conversion
// there, keeps what came before and is named in `problem`, as is a text without
// an end record. An upper address byte of 0x08 counts as 0x00. Only image bytes
// below keepLimit are kept, so an extended address record never makes the
// converter allocate its whole span.
IntelHexImage convertIntelHex(std::span<const uint8_t> text, uint64_t keepLimit);

// "<file>, line N: <what is wrong>" for a broken file; empty for None.
std::string intelHexProblemText(std::string_view fileName, const IntelHexProblem& problem);

}  // namespace tolvar::programmer
