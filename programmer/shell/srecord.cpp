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

}  // namespace

SRecordImage convertSRecord(std::span<const uint8_t> text, uint64_t keepLimit) {
  SRecordImage out;
  out.data.reserve(size_t(std::min<uint64_t>(keepLimit, 0x10000)));
  uint64_t highestEnd = 0;
  uint64_t dataRecords = 0;
  bool ended = false;
  std::vector<uint8_t> record;
  record.reserve(256);

  const size_t n = text.size();
  size_t pos = 0;
  uint64_t line = 0;
  auto stop = [&](std::string what) { out.broken = FormatBreak{line, 0, std::move(what)}; };
  while (pos < n && !out.broken) {
    // Each CR LF, LF or CR ends one line.
    size_t end = pos;
    while (end < n && text[end] != '\r' && text[end] != '\n') ++end;
    ++line;
    const size_t start = pos;
    pos = end;
    if (pos < n && text[pos] == '\r') ++pos;
    if (pos < n && text[pos] == '\n') ++pos;
    size_t last = end;
    while (last > start && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
    if (last == start) continue;  // a blank line
    if (ended) {
      stop("text after the end record");
      break;
    }
    if (last - start < 4 || text[start] != 'S' || text[start + 1] < '0' || text[start + 1] > '9') {
      stop("not an S-record");
      break;
    }
    const int type = text[start + 1] - '0';
    if (type == 4) {
      stop("undefined record type S4");
      break;
    }
    const size_t digits = last - start - 2;
    if (digits % 2) {
      stop("odd number of hexadecimal digits");
      break;
    }
    record.resize(digits / 2);
    bool bad = false;
    for (size_t k = 0; k < record.size() && !bad; ++k) {
      const int hi = hexDigit(text[start + 2 + 2 * k]), lo = hexDigit(text[start + 3 + 2 * k]);
      bad = hi < 0 || lo < 0;
      record[k] = uint8_t(hi * 16 + lo);
    }
    if (bad) {
      stop("not a hexadecimal digit");
      break;
    }
    const size_t addressBytes = size_t(kAddressBytes[type]);
    if (record[0] + 1u != record.size()) {
      stop(record[0] + 1u > record.size() ? "record shorter than its count (truncated)"
                                          : "record longer than its count");
      break;
    }
    if (record[0] < addressBytes + 1) {
      stop("count too small for the address");
      break;
    }
    uint8_t sum = 0;
    for (size_t k = 0; k + 1 < record.size(); ++k) sum = uint8_t(sum + record[k]);
    if (uint8_t(~sum) != record.back()) {
      stop("bad checksum");
      break;
    }
    uint32_t address = 0;
    for (size_t k = 0; k < addressBytes; ++k) address = address << 8 | record[1 + k];
    const uint8_t* data = record.data() + 1 + addressBytes;
    const size_t count = record.size() - 2 - addressBytes;

    switch (type) {
      case 1:
      case 2:
      case 3: {
        // An upper address byte of 0x08 counts as 0x00 (flash mapped at 0x08xxxxxx).
        if (type == 3 && (address >> 24) == 0x08) address &= 0x00FFFFFF;
        const uint64_t begin = address;
        const uint64_t finish = begin + count;
        highestEnd = std::max(highestEnd, finish);
        ++dataRecords;
        const uint64_t keepStop = std::min(finish, keepLimit);
        if (keepStop > begin) {
          if (out.data.size() < keepStop) out.data.resize(size_t(keepStop), 0xFF);
          std::copy(data, data + (keepStop - begin), out.data.begin() + ptrdiff_t(begin));
        }
        break;
      }
      case 5:
      case 6:
        if (address != (type == 5 ? dataRecords & 0xFFFF : dataRecords & 0xFFFFFF))
          stop("the record count does not match the data records before it");
        break;
      case 7:
      case 8:
      case 9:
        ended = true;
        break;
      default:  // S0: the header
        break;
    }
  }
  if (!out.broken && !ended) {
    stop("no end record (S7, S8 or S9) by the end of the file");
  }
  out.length = highestEnd;
  out.data.resize(size_t(std::min(highestEnd, keepLimit)), 0xFF);
  return out;
}

}  // namespace tolvar::programmer
