// The progress bar of the command exchange, painted into status pane 1046.
#pragma once
#include <QColor>
#include <string>

class QWidget;

namespace tolvar::programmer::qt {

// The colours of the bar: the filled part takes the desktop colour (Qt has
// none, so the classic desktop blue stands in), the rest the button face.
inline const QColor kProgressDesktopColour{0x3A, 0x6E, 0xA5};
inline const QColor kProgressTextOnFill{0xFF, 0xFF, 0xFF};
inline const QColor kProgressTextOnFace{0x0A, 0x34, 0x6A};

// Draws the bar for 0..100 over the pane and erases it for a negative value
// (the pane shows its own content again). completedText is text 1109. The
// bar lives in a child of the pane, so the pane's own text stays untouched.
void drawProgressPane(QWidget* pane, int percent, const std::string& completedText);

}  // namespace tolvar::programmer::qt
