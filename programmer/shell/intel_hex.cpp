// Intel HEX conversion. The text is split into lines at runs of CR and LF;
// each line starting with ':' is decoded in character pairs. A bad 8-bit sum,
// a line too short for a record, a record that claims more bytes than its line
// holds, or an undefined record type stops the conversion, keeps what came
// before and says where. Data records below keepLimit are copied into the
// image; the image never grows past keepLimit, whatever the extended address
// records say.
#include "programmer/shell/intel_hex.h"

#include <algorithm>
#include <cstdio>

namespace tolvar::programmer {
namespace {

// Every character decodes: its low four bits, plus 9 when bit 0x40 is set, so
// '0'..'9', 'A'..'F' and 'a'..'f' read as hexadecimal digits.
constexpr uint8_t nibble(uint8_t c) { return uint8_t((c & 0x0F) + ((c & 0x40) ? 9 : 0)); }

constexpr size_t kRecordHeader = 4;  // count, address (2), type
constexpr size_t kRecordMinimum = kRecordHeader + 1;  // + the checksum byte

enum RecordType : uint8_t {
  kData = 0,
  kEndOfFile = 1,
  kExtendedSegment = 2,
  kStartSegment = 3,
  kExtendedLinear = 4,
  kStartLinear = 5,
};

}  // namespace

IntelHexImage convertIntelHex(std::span<const uint8_t> text, uint64_t keepLimit) {
  IntelHexImage out;
  // Room for the first 64 KiB (the common image) without regrowing.
  out.data.reserve(size_t(std::min<uint64_t>(keepLimit, 0x10000)));
  uint64_t base = 0;
  uint64_t highestEnd = 0;
  // One record's bytes; a line of any length decodes into it.
  std::vector<uint8_t> record;
  record.reserve(kRecordMinimum + 255);
  auto stop = [&out](IntelHexFault fault, uint64_t line) { out.problem = {fault, line, 0}; };

  const size_t n = text.size();
  size_t pos = 0;
  uint64_t line = 1;       // the number of the line starting at pos
  uint64_t lastLine = 0;   // the last line that held anything
  bool ended = false;
  while (pos < n) {
    // Skip the run of line breaks (CR LF counts once), then take the line up
    // to the next one.
    while (pos < n && (text[pos] == '\r' || text[pos] == '\n')) {
      if (text[pos] == '\r' && pos + 1 < n && text[pos + 1] == '\n') ++pos;
      ++pos;
      ++line;
    }
    size_t end = pos;
    while (end < n && text[end] != '\r' && text[end] != '\n') ++end;
    const size_t lineStart = pos;
    pos = end;
    if (lineStart == end) continue;
    lastLine = line;
    if (text[lineStart] != ':') continue;

    const size_t chars = end - lineStart - 1;
    record.resize((chars + 1) / 2);
    const uint8_t* c = text.data() + lineStart + 1;
    uint8_t sum = 0;
    for (size_t k = 0; k < chars / 2; ++k) {
      uint8_t b = uint8_t(nibble(c[2 * k]) * 16 + nibble(c[2 * k + 1]));
      sum = uint8_t(sum + b);
      record[k] = b;
    }
    if (chars % 2) {  // the last character pairs with 0
      uint8_t b = uint8_t(nibble(c[chars - 1]) * 16);
      sum = uint8_t(sum + b);
      record.back() = b;
    }
    if (sum != 0) {
      stop(IntelHexFault::BadChecksum, line);
      break;
    }
    if (record.size() < kRecordMinimum) {
      stop(IntelHexFault::NotARecord, line);
      break;
    }
    const size_t count = record[0];
    // A record that runs past the end of its line is as bad as a wrong sum.
    if (record.size() < kRecordMinimum + count) {
      stop(IntelHexFault::CountPastLine, line);
      break;
    }
    const uint32_t address = uint32_t(record[1]) << 8 | record[2];
    const uint8_t type = record[3];
    const uint8_t* data = record.data() + kRecordHeader;

    if (type == kData) {
      const uint64_t start = base + address;
      const uint64_t stopAt = start + count;
      highestEnd = std::max(highestEnd, stopAt);
      const uint64_t keepStop = std::min(stopAt, keepLimit);
      if (keepStop > start) {
        if (out.data.size() < keepStop) out.data.resize(size_t(keepStop), 0xFF);
        std::copy(data, data + (keepStop - start), out.data.begin() + ptrdiff_t(start));
      }
    } else if (type == kExtendedSegment || type == kExtendedLinear) {
      if (count != 2 || address != 0) continue;
      // An upper byte of 0x08 counts as 0x00 (flash mapped at 0x0800xxxx).
      const uint8_t upper = data[0] == 0x08 ? 0x00 : data[0];
      const uint64_t value = uint64_t(upper) << 8 | data[1];
      base = type == kExtendedSegment ? value * 16 : value * 65536;
    } else if (type == kStartSegment || type == kStartLinear) {
      continue;  // where execution starts: nothing for the image
    } else if (type == kEndOfFile) {
      ended = true;
      break;
    } else {
      out.problem = {IntelHexFault::UndefinedType, line, type};
      break;
    }
  }
  if (!ended && out.problem.fault == IntelHexFault::None) stop(IntelHexFault::MissingEnd, std::max<uint64_t>(lastLine, 1));

  out.length = highestEnd;
  // A data record of count 0 moves the end without writing: 0xFF up to it.
  out.data.resize(size_t(std::min(highestEnd, keepLimit)), 0xFF);
  return out;
}

std::string intelHexProblemText(std::string_view fileName, const IntelHexProblem& problem) {
  std::string what;
  switch (problem.fault) {
    case IntelHexFault::None: return {};
    case IntelHexFault::BadChecksum: what = "bad checksum"; break;
    case IntelHexFault::NotARecord: what = "not a record (too short)"; break;
    case IntelHexFault::CountPastLine: what = "the byte count runs past the end of the line"; break;
    case IntelHexFault::UndefinedType: {
      char type[8];
      std::snprintf(type, sizeof type, "%02X", unsigned(problem.recordType));
      what = std::string("undefined record type ") + type;
      break;
    }
    case IntelHexFault::MissingEnd: what = "the file ends without an end record"; break;
  }
  return std::string(fileName) + ", line " + std::to_string(problem.line) + ": " + what;
}

}  // namespace tolvar::programmer
