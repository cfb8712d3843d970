/*
 * Builds a whole one-bit-per-pixel bitmap file in memory, headers first and then the rows from the
 * bottom up, with the numbers appended low byte first.
 */
#include "programmer/project/form_bitmap.h"

namespace tolvar::programmer {
namespace {

void le16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void le32(std::vector<uint8_t>& b, uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}

}  // namespace

std::vector<uint8_t> encodeMonochromeBmp(int width, int height, const std::function<bool(int x, int y)>& isBlack) {
  if (width <= 0 || height <= 0) return {};
  // Rounds a row up to whole 32-bit words: width 32 gives 4 bytes, width 33 gives 64 / 32 * 4 = 8.
  const uint32_t stride = (uint32_t(width) + 31) / 32 * 4;
  const uint32_t headers = 14 + 40 + 8;
  const uint32_t imageSize = stride * uint32_t(height);
  std::vector<uint8_t> b;
  b.reserve(headers + imageSize);
  // File header.
  b.push_back('B');
  b.push_back('M');
  le32(b, headers + imageSize);
  le32(b, 0);
  le32(b, headers);
  // Information header.
  le32(b, 40);
  le32(b, uint32_t(width));
  le32(b, uint32_t(height));
  le16(b, 1);   // planes
  le16(b, 1);   // bits per pixel
  le32(b, 0);   // no compression
  le32(b, imageSize);
  le32(b, 3780);  // 96 dots per inch, in pixels per metre
  le32(b, 3780);
  le32(b, 2);   // colours used
  le32(b, 2);
  // Colour table: black, white.
  le32(b, 0x00000000);
  le32(b, 0x00FFFFFF);
  for (int y = height - 1; y >= 0; --y) {
    size_t row = b.size();
    // A new row starts as zeros, which is black, so just the white pixels set a bit. The leftmost
    // pixel is the top bit: x = 10 sets 0x20 in byte 1.
    b.resize(row + stride, 0);
    for (int x = 0; x < width; ++x)
      if (!isBlack(x, y)) b[row + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
  }
  return b;
}

}  // namespace tolvar::programmer
