/*
 * Sums code bytes and formats the pane texts.
 */
#include "programmer/shell/code_buffer.h"

#include "platform/ui.h"

namespace tolvar::programmer {

uint32_t checksum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  // Bytes 0xFF and 0x02 give 0x101, a carry that an 8-bit sum would lose.
  for (uint8_t b : bytes) sum += b;
  return sum;
}

std::string sizePaneText(const std::string& caption, uint32_t size) {
  return format("%s = %d Bytes", caption.c_str(), int(size));
}

std::string checksumPaneText(const std::string& caption, uint16_t sum) {
  return format("%s = 0x%04X", caption.c_str(), unsigned(sum));
}

}  // namespace tolvar::programmer
