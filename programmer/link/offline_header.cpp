/*
 * Lays out the job header that goes in front of the code in the adapter. The buffer starts zeroed
 * at its final size, each number is written little-endian at its offset, and the header's own
 * checksum goes in last because it covers the other fields. The settings reset uses the highest
 * serial address as its default start.
 */
#include "programmer/link/offline_header.h"

#include <algorithm>

namespace tolvar::programmer {

namespace {
void putLe(std::vector<uint8_t>& out, size_t at, uint32_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[at + i] = uint8_t(value >> (8 * i));
}
}  // namespace

// Keeps the low 16 bits: a sum of 0x12345 gives 0x2345.
uint16_t byteSum16(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return uint16_t(sum);
}

std::vector<uint8_t> buildOfflineHeader(const CurrentPart& part, const OfflineSettings& settings,
                                        std::span<const uint8_t> code) {
  // Clamped to the array, so a larger count neither reads past it nor enlarges the header.
  const size_t n = std::min<size_t>(part.optionByteCount, part.optionBytes.size());
  std::vector<uint8_t> h(kOfflineHeaderFixed + n, 0);
  putLe(h, kOhLength, uint32_t(h.size()), 2);
  h[kOhKind] = 1;
  putLe(h, kOhPartIndex, part.partIndex, 2);
  putLe(h, kOhDeviceWord, part.deviceWord, 4);
  putLe(h, kOhCodeLength, uint32_t(code.size()), 4);
  putLe(h, kOhCodeChecksum, byteSum16(code), 2);
  h[kOhSerialFlags] = settings.serialFlags;
  putLe(h, kOhSerialAddress, settings.serialAddress, 4);
  std::copy(settings.serialString.begin(), settings.serialString.end(), h.begin() + kOhSerialString);
  putLe(h, kOhSerialNumber, settings.serialNumber, 4);
  putLe(h, kOhMaxCounter, settings.maxCounter, 2);
  std::copy(part.deviceBytes.begin(), part.deviceBytes.end(), h.begin() + kOhDeviceBytes);
  h[kOhOptionCount] = uint8_t(n);
  std::copy_n(part.optionBytes.begin(), n, h.begin() + kOhOptionBytes);
  putLe(h, kOhChecksum, byteSum16(std::span<const uint8_t>(h).subspan(2)), 2);
  return h;
}

// The test keeps the unsigned subtraction from wrapping: 0x10000 gives 0xFFF0, 8 gives 0.
uint32_t highestSerialAddress(uint32_t capacity) { return capacity >= 16 ? capacity - 16 : 0; }

void resetOfflineSettings(OfflineSettings& settings, const CurrentPart& part) {
  settings = OfflineSettings{};
  settings.serialAddress = highestSerialAddress(part.capacity);
  settings.serialString.fill(' ');
}

}  // namespace tolvar::programmer
