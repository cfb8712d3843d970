/*
 * Turns a percentage into the bar's fill boundary and label text.
 */
#include "programmer/shell/progress_bar.h"

#include <algorithm>

#include "platform/ui.h"

namespace tolvar::programmer {

ProgressDrawing progressDrawing(PaneRect client, int percent, const std::string& completedText) {
  ProgressDrawing d;
  d.bar = client;
  d.bar.left += 1;
  d.bar.right -= 1;
  int width = std::max(0, d.bar.right - d.bar.left);
  int clamped = std::min(percent, 100);
  // A client from 0 to 202 gives left 1 and width 200, so 25 percent splits at 51; a negative
  // percent is held at the left edge.
  d.split = std::clamp(d.bar.left + clamped * width / 100, d.bar.left, std::max(d.bar.left, d.bar.right));
  d.filled = percent >= 0;
  if (d.filled) d.text = format("%s ...%d%%", completedText.c_str(), clamped);
  return d;
}

}  // namespace tolvar::programmer
