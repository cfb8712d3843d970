// S-record conversion over arbitrary bytes: it must stay inside its input,
// keep no more than the limit, describe its image consistently and say where
// it stopped. The input is also recast as records with correct sums and an
// end record, so random bytes reach the data paths, not only the checks.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "programmer/shell/srecord.h"

namespace {

void check(const uint8_t* data, size_t size, uint64_t limit) {
  auto image = tolvar::programmer::convertSRecord({data, size}, limit);
  if (image.data.size() > limit) std::abort();
  if (image.data.size() != (image.length < limit ? image.length : limit)) std::abort();
  if (image.broken && image.broken->what.empty()) std::abort();
  // Read in pieces (as a file is read), the text converts as it does whole.
  const size_t piece = size ? 1 + data[size / 2] % 61 : 1;
  tolvar::programmer::SRecordConverter converter(limit);
  for (size_t at = 0; at < size; at += piece)
    if (!converter.feed({data + at, std::min(piece, size - at)})) break;
  const auto pieces = converter.finish();
  if (pieces.data != image.data || pieces.length != image.length || pieces.lowest != image.lowest ||
      pieces.broken.has_value() != image.broken.has_value() ||
      (image.broken && (pieces.broken->line != image.broken->line || pieces.broken->what != image.broken->what)))
    std::abort();
}

// Each chunk [kind, a0, a1, a2, a3, n, data...] becomes one record: kind
// picks S1, S2 or S3 (and now and then S0, S5); every ninth record gets a
// wrong count.
std::string asRecords(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  const int types[] = {1, 2, 3, 3, 0, 5, 1, 3};
  const size_t addressBytes[] = {2, 2, 3, 4, 0, 2};
  std::string text;
  size_t i = 0;
  for (int line = 0; i + 6 <= size; ++line) {
    const int type = types[data[i] % 8];
    std::string bytes;
    size_t n = data[i + 5] % 40;
    const uint8_t* address = data + i + 1;
    i += 6;
    if (i + n > size) n = size - i;
    const size_t a = addressBytes[type];
    bytes += char(uint8_t(a + n + 1 + (line % 9 == 8 ? 2 : 0)));
    for (size_t k = 0; k < a; ++k) bytes += char(address[k]);
    bytes.append(reinterpret_cast<const char*>(data + i), n);
    i += n;
    uint8_t sum = 0;
    for (char c : bytes) sum = uint8_t(sum + uint8_t(c));
    bytes += char(uint8_t(~sum));
    text += 'S';
    text += char('0' + type);
    for (char c : bytes) {
      text += kDigits[uint8_t(c) >> 4];
      text += kDigits[uint8_t(c) & 15];
    }
    text += line % 3 ? "\r\n" : "\n";
  }
  text += "S9030000FC\n";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint64_t limits[] = {0, 0x10, 0x8000, 0x10000, 0x20000};
  const uint64_t limit = size ? limits[data[0] % 5] : 0x10000;
  check(data, size, limit);
  std::string records = asRecords(data, size);
  check(reinterpret_cast<const uint8_t*>(records.data()), records.size(), limit);
  return 0;
}
