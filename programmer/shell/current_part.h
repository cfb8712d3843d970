// The selected part: one record for the whole programmer, cleared as one
// block on every part change.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace tolvar::programmer {

inline constexpr uint16_t kPartResetting = 0xFFFF;  // partIndex while being reset
inline constexpr uint16_t kPartForce = 0xFFFE;      // forces the next part change
inline constexpr size_t kOptionByteArea = 260;

struct CurrentPart {
  uint32_t capacity = 0;          // key 1, first number
  uint16_t partIndex = 0;
  uint8_t optionByteCount = 0;    // key 2
  std::array<uint8_t, kOptionByteArea> optionBytes{};
  uint32_t codeSize = 0;
  uint16_t codeChecksum = 0;
  uint32_t deviceWord = 0;        // key 162: written into the off-line header
  uint32_t spareDeviceWord = 0;   // key 163: kept, read by nothing
  uint8_t defaultsFlag = 0;       // 1 after a part change, 0 after a project load
  std::string name;               // key 0 up to the first space (UTF-8)
  // Keys 24, 25, 26: the device bytes the adapter takes. The first two are
  // the parameters of the target link's start (command 37); all three go
  // into the off-line header.
  std::array<uint8_t, 3> deviceBytes{};

  void clear() { *this = CurrentPart(); }
};

}  // namespace tolvar::programmer
