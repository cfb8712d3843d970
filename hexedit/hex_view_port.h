// The hex view's message contract, as the programmer speaks to it. The
// HexEdit library's widget and its display-free model both answer it.
#pragma once
#include <cstdint>
#include <functional>

namespace tolvar {

inline constexpr uint32_t kWmUser = 0x400;

enum HexViewMessage : uint32_t {
  kHexSetData = kWmUser + 1,      // wParam: const uint8_t* bytes, lParam: count -> length
  kHexGetData = kWmUser + 2,      // wParam: uint8_t* dest or 0, lParam: max count -> copied / length
  kHexSetLayout = kWmUser + 8,    // wParam: address digits << 16 | bytes per row (0 keeps)
  kHexSetColors = kWmUser + 9,    // wParam: const HexColorSet*
  kHexSetFontHeight = kWmUser + 11,  // wParam: height in pixels
  kHexGetSum = kWmUser + 13,      // -> 32-bit sum of all bytes
  kHexSetCapacity = kWmUser + 14,  // wParam: capacity -> capacity
  kHexClearAll = 0xE121,          // the clear-all command
};

// A mask word followed by eight colour slots (0x00BBGGRR); bit i of the mask
// selects slot i + 1.
struct HexColorSet {
  uint32_t mask;
  uint32_t slot[8];
};

class HexViewPort {
 public:
  virtual ~HexViewPort() = default;
  virtual intptr_t send(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
  // Called after every change of the content (a load or the user's edit): the
  // edit-change notification the control sends its parent.
  std::function<void()> onChange;
};

}  // namespace tolvar
