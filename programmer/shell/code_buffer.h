// The code buffer's checksum and the texts of the size and checksum panes.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace tolvar::programmer {

// The sum of the bytes as unsigned 8-bit values in a 32-bit accumulator;
// codeChecksum keeps its low 16 bits.
uint32_t checksum(std::span<const uint8_t> bytes);

// "Size = 1234 Bytes" and "Checksum = 0x00AB" from their captions.
std::string sizePaneText(const std::string& caption, uint32_t size);
std::string checksumPaneText(const std::string& caption, uint16_t sum);

}  // namespace tolvar::programmer
