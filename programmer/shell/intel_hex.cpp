// Intel HEX conversion, line by line as the text arrives. A line is blank,
// or exactly one record; anything else stops the conversion, keeps what came
// before and says where. Data records below keepLimit are copied into the
// image; the image never grows past keepLimit, whatever the extended address
// records say, and the text is never held beyond one line.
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
// A record line at its longest (':' and 260 byte pairs) with room for the
// blanks around it; a longer line holds more than any count says.
constexpr size_t kLongestLine = 1 + 2 * (kRecordMinimum + 255) + 503;

enum RecordType : uint8_t {
  kData = 0,
  kEndOfFile = 1,
  kExtendedSegment = 2,
  kStartSegment = 3,
  kExtendedLinear = 4,
  kStartLinear = 5,
};

}  // namespace

IntelHexConverter::IntelHexConverter(uint64_t keepLimit) : keepLimit_(keepLimit), lines_(kLongestLine) {
  // Room for the first 64 KiB (the common image) without regrowing.
  out_.data.reserve(size_t(std::min<uint64_t>(keepLimit, 0x10000)));
  record_.reserve(kRecordMinimum + 255);
}

void IntelHexConverter::stop(IntelHexFault fault, uint64_t number, uint8_t type) {
  out_.problem = {fault, number, type};
  stopped_ = true;
}

bool IntelHexConverter::feed(std::span<const uint8_t> piece) {
  if (stopped_) return false;
  return lines_.feed(piece, [this](std::span<const uint8_t> text, uint64_t number, bool cut) {
    return line(text, number, cut);
  });
}

bool IntelHexConverter::line(std::span<const uint8_t> whole, uint64_t number, bool cut) {
  const std::span<const uint8_t> text = TextLines::trimmed(whole, number);
  if (text.empty() && !cut) return true;  // a blank line
  lastLine_ = number;
  if (text.empty() || text[0] != ':') {
    stop(IntelHexFault::NoColon, number);
    return false;
  }
  // Longer than any record: more than its count, whatever the count says.
  if (cut) {
    stop(IntelHexFault::LineOverCount, number);
    return false;
  }

  const size_t chars = text.size() - 1;
  if (chars < 2 * kRecordMinimum) {
    stop(IntelHexFault::NotARecord, number);
    return false;
  }
  record_.resize((chars + 1) / 2);
  const uint8_t* c = text.data() + 1;
  uint8_t sum = 0;
  for (size_t k = 0; k < chars / 2; ++k) {
    const uint8_t b = uint8_t(nibble(c[2 * k]) * 16 + nibble(c[2 * k + 1]));
    sum = uint8_t(sum + b);
    record_[k] = b;
  }
  if (chars % 2) {  // half a byte: never exactly a record, so only its length matters
    record_.back() = uint8_t(nibble(c[chars - 1]) * 16);
  }
  const size_t count = record_[0];
  // A record line is exactly its count: shorter or longer is broken.
  const size_t wanted = 2 * (kRecordMinimum + count);
  if (chars != wanted) {
    stop(chars < wanted ? IntelHexFault::CountPastLine : IntelHexFault::LineOverCount, number);
    return false;
  }
  if (sum != 0) {
    stop(IntelHexFault::BadChecksum, number);
    return false;
  }
  const uint32_t address = uint32_t(record_[1]) << 8 | record_[2];
  const uint8_t type = record_[3];
  const uint8_t* data = record_.data() + kRecordHeader;

  if (type == kData) {
    const uint64_t start = base_ + address;
    const uint64_t stopAt = start + count;
    out_.length = std::max(out_.length, stopAt);
    if (count > 0) out_.lowest = std::min(out_.lowest.value_or(start), start);
    const uint64_t keepStop = std::min(stopAt, keepLimit_);
    if (keepStop > start) {
      if (out_.data.size() < keepStop) out_.data.resize(size_t(keepStop), 0xFF);
      std::copy(data, data + (keepStop - start), out_.data.begin() + ptrdiff_t(start));
    }
  } else if (type == kExtendedSegment || type == kExtendedLinear) {
    if (count != 2 || address != 0) return true;
    // An upper byte of 0x08 counts as 0x00 (flash mapped at 0x0800xxxx).
    const uint8_t upper = data[0] == 0x08 ? 0x00 : data[0];
    const uint64_t value = uint64_t(upper) << 8 | data[1];
    base_ = type == kExtendedSegment ? value * 16 : value * 65536;
  } else if (type == kStartSegment || type == kStartLinear) {
    return true;  // where execution starts: nothing for the image
  } else if (type == kEndOfFile) {
    ended_ = stopped_ = true;
    return false;
  } else {
    stop(IntelHexFault::UndefinedType, number, type);
    return false;
  }
  return true;
}

IntelHexImage IntelHexConverter::finish() {
  if (!stopped_)
    lines_.finish([this](std::span<const uint8_t> text, uint64_t number, bool cut) { return line(text, number, cut); });
  if (!ended_ && out_.problem.fault == IntelHexFault::None)
    out_.problem = {IntelHexFault::MissingEnd, std::max<uint64_t>(lastLine_, 1), 0};
  // A data record of count 0 moves the end without writing: 0xFF up to it.
  out_.data.resize(size_t(std::min(out_.length, keepLimit_)), 0xFF);
  stopped_ = true;
  return std::move(out_);
}

IntelHexImage convertIntelHex(std::span<const uint8_t> text, uint64_t keepLimit) {
  IntelHexConverter converter(keepLimit);
  converter.feed(text);
  return converter.finish();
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
    case IntelHexFault::NoColon: what = "not a record (the line does not begin with ':')"; break;
    case IntelHexFault::LineOverCount: what = "the line holds more bytes than its count says"; break;
  }
  return std::string(fileName) + ", line " + std::to_string(problem.line) + ": " + what;
}

}  // namespace tolvar::programmer
