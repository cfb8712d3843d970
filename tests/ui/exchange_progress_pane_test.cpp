#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>

#include "programmer/ui/progress_pane.h"
#include "tests/ui/screenshot.h"

namespace tolvar::programmer::qt {
namespace {

TEST(ProgressPane, PaintsTheSplitBarAndErasesIt) {
  int argc = 0;
  QApplication app(argc, nullptr);
  QLabel pane("C:\\code\\firmware.hex");
  pane.resize(402, 20);
  pane.show();

  drawProgressPane(&pane, 50, "Completed");
  QImage shot = pane.grab().toImage();
  ::tolvar::test::savePicture(shot, "exchange_progress_50.png");
  QColor face = pane.palette().color(QPalette::Button);
  // Bar 1..401 (400 wide): split at 201.
  EXPECT_EQ(shot.pixelColor(20, 17), kProgressDesktopColour);
  EXPECT_EQ(shot.pixelColor(199, 17), kProgressDesktopColour);
  EXPECT_EQ(shot.pixelColor(203, 17), face);
  EXPECT_EQ(shot.pixelColor(390, 17), face);
  // The text is drawn in white over the fill and in dark blue over the face
  // (smoothed glyph edges blend, so look for pixels near those colours).
  bool white = false, blue = false;
  for (int x = 147; x < 200; ++x)
    for (int y = 5; y < 16; ++y) white = white || shot.pixelColor(x, y).lightness() > 200;
  for (int x = 202; x < 300; ++x)
    for (int y = 5; y < 16; ++y) {
      QColor c = shot.pixelColor(x, y);
      blue = blue || (c != face && c.lightness() < face.lightness() - 40 && c.blue() > c.red() + 20);
    }
  EXPECT_TRUE(white);
  EXPECT_TRUE(blue);

  drawProgressPane(&pane, 100, "Completed");
  shot = pane.grab().toImage();
  EXPECT_EQ(shot.pixelColor(390, 17), kProgressDesktopColour);

  drawProgressPane(&pane, -1, "Completed");
  shot = pane.grab().toImage();
  ::tolvar::test::savePicture(shot, "exchange_progress_erased.png");
  EXPECT_NE(shot.pixelColor(20, 17), kProgressDesktopColour);
  EXPECT_EQ(pane.text(), "C:\\code\\firmware.hex");
}

}  // namespace
}  // namespace tolvar::programmer::qt
