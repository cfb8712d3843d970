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
  uint32_t key162 = 0;
  uint32_t key163 = 0;
  uint8_t defaultsFlag = 0;       // 1 after a part change, 0 after a project load
  std::string name;               // key 0 up to the first space (UTF-8)
  uint8_t key24 = 0, key25 = 0, key26 = 0;

  void clear() { *this = CurrentPart(); }
};

}  // namespace tolvar::programmer
