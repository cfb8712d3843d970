#include "programmer/project/form_grid.h"

namespace tolvar::programmer {

std::vector<GridLine> formGridLines(int w, int h, GridVariant variant) {
  const bool print = variant == GridVariant::Print;
  const int shift = print ? 4 : 0;  // columns the print variant moves right
  std::vector<GridLine> lines;
  // Underlines of To, From and Part No.
  const int ux1 = (20 + (print ? 5 : 0)) * w - w / 4, ux2 = (50 + (print ? 5 : 0)) * w + w / 4;
  for (int y : {7 * h + h / 3, 9 * h + 1, 11 * h + 1}) lines.push_back({ux1, y, ux2, y});

  const int xl = (13 + shift) * w - w / 2;
  const int xr = (89 + (print ? 3 : 0)) * w + w / 2;
  const int yt = 13 * h + h / 2;
  for (int k = 0; k <= 8; ++k) lines.push_back({xl, yt + 2 * h * k, xr, yt + 2 * h * k});
  lines.push_back({xl, yt + 31 * h, xr, yt + 31 * h});
  lines.push_back({xl, yt, xl, yt + 31 * h});
  lines.push_back({xr, yt, xr, yt + 31 * h});
  // Label column.
  const int label = (29 + shift) * w - w / 2;
  lines.push_back({label, yt, label, 29 * h + h / 2});
  // Code size, save time and ATPG rows.
  for (int col : {51, 68}) {
    int x = (col + shift) * w - w / 2;
    lines.push_back({x, 21 * h + h / 2, x, 27 * h + h / 2});
  }
  // Option rows.
  const int opt = (51 + shift) * w - w / 2;
  lines.push_back({opt, 36 * h + h / 2, opt, 42 * h + h / 2});
  return lines;
}

}  // namespace tolvar::programmer
