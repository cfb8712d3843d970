// A Windows bitmap file with one bit per pixel (black and white), written
// from a pixel predicate.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace tolvar::programmer {

// Rows bottom-up, padded to four bytes; colour 0 black, colour 1 white.
std::vector<uint8_t> encodeMonochromeBmp(int width, int height, const std::function<bool(int x, int y)>& isBlack);

}  // namespace tolvar::programmer
