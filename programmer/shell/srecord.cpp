/*
 * Decodes S-record text line by line into a flat byte image and stops at the first line that
 * breaks the format. SRecordConverter::feed passes each piece to the line splitter, which calls
 * line for every completed line; line checks the record and copies its data into out_. finish
 * takes a last line without a line break, checks that an end record came and moves the image out,
 * so it is called once, after the last feed.
 */
#include "programmer/shell/srecord.h"

#include <algorithm>

namespace tolvar::programmer {
namespace {

int hexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Address bytes of each record type S0..S9; 0 for the unused S4.
constexpr int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

// The longest record line ("S", the type and 256 byte pairs) with room for
// the blanks around it; a longer line holds more than any count says.
constexpr size_t kLongestLine = 1024;

}  // namespace

SRecordConverter::SRecordConverter(uint64_t keepLimit) : keepLimit_(keepLimit), lines_(kLongestLine) {
  // Reserves at most 64 KiB up front, so a large keepLimit takes no memory until records reach
  // that far.
  out_.data.reserve(size_t(std::min<uint64_t>(keepLimit, 0x10000)));
  record_.reserve(256);
}

// Returns false so that line can report and end in one statement; the false also stops the
// splitter.
bool SRecordConverter::stop(uint64_t number, std::string what) {
  out_.broken = FormatBreak{number, 0, std::move(what)};
  return false;
}

bool SRecordConverter::feed(std::span<const uint8_t> piece) {
  if (out_.broken) return false;
  return lines_.feed(piece, [this](std::span<const uint8_t> text, uint64_t number, bool cut) {
    return line(text, number, cut);
  });
}

bool SRecordConverter::line(std::span<const uint8_t> whole, uint64_t number, bool cut) {
  const std::span<const uint8_t> text = TextLines::trimmed(whole, number);
  const size_t start = 0, last = text.size();
  // A cut line that trims to nothing is not blank, since its tail was dropped unseen; it fails as
  // a non-record below.
  if (last == start && !cut) return true;  // a blank line
  lastLine_ = number;
  if (ended_) return stop(number, "text after the end record");
  if (last - start < 4 || text[start] != 'S' || text[start + 1] < '0' || text[start + 1] > '9')
    return stop(number, "not an S-record");
  if (cut) return stop(number, "record longer than its count");
  const int type = text[start + 1] - '0';
  if (type == 4) return stop(number, "undefined record type S4");
  const size_t digits = last - start - 2;
  if (digits % 2) return stop(number, "odd number of hexadecimal digits");
  record_.resize(digits / 2);
  for (size_t k = 0; k < record_.size(); ++k) {
    const int hi = hexDigit(text[start + 2 + 2 * k]), lo = hexDigit(text[start + 3 + 2 * k]);
    if (hi < 0 || lo < 0) return stop(number, "not a hexadecimal digit");
    record_[k] = uint8_t(hi * 16 + lo);
  }
  const size_t addressBytes = size_t(kAddressBytes[type]);
  // The count covers all bytes after itself: an S1 with 2 address bytes, 4 data bytes and the
  // checksum has count 7 and fills 8 bytes of record_.
  if (record_[0] + 1u != record_.size())
    return stop(number, record_[0] + 1u > record_.size() ? "record shorter than its count (truncated)"
                                                         : "record longer than its count");
  // Guarantees the address and checksum bytes exist, so the subtraction for count below cannot
  // wrap.
  if (record_[0] < addressBytes + 1) return stop(number, "count too small for the address");
  uint8_t sum = 0;
  for (size_t k = 0; k + 1 < record_.size(); ++k) sum = uint8_t(sum + record_[k]);
  // The checksum is the inverted low byte of the sum of count, address and data: 03 00 00 must be
  // followed by FC.
  if (uint8_t(~sum) != record_.back()) return stop(number, "bad checksum");
  uint32_t address = 0;
  for (size_t k = 0; k < addressBytes; ++k) address = address << 8 | record_[1 + k];
  const uint8_t* data = record_.data() + 1 + addressBytes;
  const size_t count = record_.size() - 2 - addressBytes;

  switch (type) {
    case 1:
    case 2:
    case 3: {
      // An upper address byte of 0x08 counts as 0x00 (flash mapped at 0x08xxxxxx).
      if (type == 3 && (address >> 24) == 0x08) address &= 0x00FFFFFF;
      const uint64_t begin = address;
      const uint64_t finish = begin + count;
      // length also grows for records beyond keepLimit, whose bytes are not stored.
      out_.length = std::max(out_.length, finish);
      if (count > 0) out_.lowest = std::min(out_.lowest.value_or(begin), begin);
      ++dataRecords_;
      const uint64_t keepStop = std::min(finish, keepLimit_);
      if (keepStop > begin) {
        // Grows only when needed, filling gaps with 0xFF; a later record may overwrite earlier
        // bytes.
        if (out_.data.size() < keepStop) out_.data.resize(size_t(keepStop), 0xFF);
        std::copy(data, data + (keepStop - begin), out_.data.begin() + ptrdiff_t(begin));
      }
      break;
    }
    case 5:
    case 6:
      // The counter is masked to the field's width, so after 65537 data records an S5 must say 1.
      if (address != (type == 5 ? dataRecords_ & 0xFFFF : dataRecords_ & 0xFFFFFF))
        return stop(number, "the record count does not match the data records before it");
      break;
    case 7:
    case 8:
    case 9:
      ended_ = true;
      break;
    default:  // S0: the header
      break;
  }
  return true;
}

SRecordImage SRecordConverter::finish() {
  if (!out_.broken)
    lines_.finish([this](std::span<const uint8_t> text, uint64_t number, bool cut) { return line(text, number, cut); });
  if (!out_.broken && !ended_)
    stop(std::max<uint64_t>(lastLine_, 1), "no end record (S7, S8 or S9) by the end of the file");
  // Pads for records that lay wholly beyond the limit: with keepLimit 0x100, a single record at
  // 0x200 leaves 0x100 bytes of 0xFF.
  out_.data.resize(size_t(std::min(out_.length, keepLimit_)), 0xFF);
  return std::move(out_);
}

SRecordImage convertSRecord(std::span<const uint8_t> text, uint64_t keepLimit) {
  SRecordConverter converter(keepLimit);
  converter.feed(text);
  return converter.finish();
}

}  // namespace tolvar::programmer
