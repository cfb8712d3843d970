// Intel HEX conversion over arbitrary bytes: it must stay inside its input,
// keep no more than the limit and describe its image consistently. The input
// is also recast as records with correct sums, so random bytes reach the data
// and extended address paths, not only the line splitter.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "programmer/shell/intel_hex.h"

namespace {

void check(const uint8_t* data, size_t size, uint64_t limit) {
  auto image = tolvar::programmer::convertIntelHex({data, size}, limit);
  if (image.data.size() > limit) std::abort();
  if (image.data.size() != (image.length < limit ? image.length : limit)) std::abort();
  // A broken file names a line the text has.
  uint64_t lines = 1;
  for (size_t i = 0; i < size; ++i)
    if (data[i] == '\n' || (data[i] == '\r' && (i + 1 == size || data[i + 1] != '\n'))) ++lines;
  const auto& problem = image.problem;
  if (problem.fault != tolvar::programmer::IntelHexFault::None) {
    if (problem.line < 1 || problem.line > lines) std::abort();
    if (tolvar::programmer::intelHexProblemText("f.hex", problem).empty()) std::abort();
  }
  // Read in pieces (as a file is read), the text converts as it does whole.
  const size_t piece = size ? 1 + data[size / 2] % 61 : 1;
  tolvar::programmer::IntelHexConverter converter(limit);
  for (size_t at = 0; at < size; at += piece)
    if (!converter.feed({data + at, std::min(piece, size - at)})) break;
  const auto pieces = converter.finish();
  if (pieces.data != image.data || pieces.length != image.length || pieces.lowest != image.lowest ||
      pieces.problem.fault != problem.fault || pieces.problem.line != problem.line)
    std::abort();
  if (image.lowest && *image.lowest >= image.length) std::abort();
}

// Each input chunk [kind, a, b, n, data...] becomes one record line: kind
// picks the type (0, 2, 4, the start records, the end or an undefined one), the address and the count; every
// eighth record gets its count raised past the line.
std::string asRecords(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  const uint8_t types[] = {0, 0, 5, 4, 2, 1, 3, 9};
  std::string text;
  size_t i = 0;
  for (int line = 0; i + 4 <= size; ++line) {
    uint8_t type = types[data[i] % 8];
    uint8_t hi = data[i + 1], lo = data[i + 2];
    size_t n = data[i + 3] % 24;
    if (type == 2 || type == 4) {
      n = 2;
      hi = lo = 0;
    }
    i += 4;
    if (i + n > size) n = size - i;
    uint8_t count = uint8_t(n + (line % 8 == 7 ? 3 : 0));
    std::string bytes;
    bytes += char(count);
    bytes += char(hi);
    bytes += char(lo);
    bytes += char(type);
    bytes.append(reinterpret_cast<const char*>(data + i), n);
    i += n;
    uint8_t sum = 0;
    for (char c : bytes) sum = uint8_t(sum + uint8_t(c));
    bytes += char(uint8_t(-sum));
    text += ':';
    for (char c : bytes) {
      text += kDigits[uint8_t(c) >> 4];
      text += kDigits[uint8_t(c) & 15];
    }
    text += line % 3 ? "\r\n" : "\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the limit, so short and long limits both get tried.
  const uint64_t limits[] = {0, 0x10, 0x8000, 0x10000, 0x20000};
  const uint64_t limit = size ? limits[data[0] % 5] : 0x10000;
  check(data, size, limit);
  std::string records = asRecords(data, size);
  check(reinterpret_cast<const uint8_t*>(records.data()), records.size(), limit);
  return 0;
}
