// The progress bar the window draws in pane 1046 from an operation's
// progress: its geometry and text for a percentage.
#pragma once
#include <string>

namespace tolvar::programmer {

struct PaneRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// What the window paints into the pane for a percentage.
struct ProgressDrawing {
  PaneRect bar;       // the client rectangle narrowed by 1 pixel left and right
  int split = 0;      // filled [bar.left, split), button face [split, bar.right)
  bool filled = false;  // false: the bar is erased (negative percent)
  std::string text;   // "%s ...%d%%"
  int textX = 147, textY = 5;
};
ProgressDrawing progressDrawing(PaneRect client, int percent, const std::string& completedText);

}  // namespace tolvar::programmer
