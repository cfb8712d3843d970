// The grid drawn over the request form text, in character cells: w is the
// width and h the height of "0" in the form font. The print variant sits
// further right to match the text centred on a printer's wider page.
#pragma once
#include <vector>

namespace tolvar::programmer {

enum class GridVariant { Screen, Print };

struct GridLine {
  int x1, y1, x2, y2;
  bool operator==(const GridLine&) const = default;
};

std::vector<GridLine> formGridLines(int w, int h, GridVariant variant);

// The picture and the view: 100 characters by 70 lines.
inline constexpr int kFormColumns = 100;
inline constexpr int kFormLines = 70;

}  // namespace tolvar::programmer
