// Dialog 169 under the offscreen platform: its look, Cancel in both modes,
// OK starting the update, the animation and the close after the download.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <thread>

#include "hexedit/model/hex_model.h"
#include "platform/qt/dialog_fonts.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "programmer/ui/firmware_prompt_dialog.h"
#include "tests/ui/screenshot.h"

namespace tolvar::programmer::qt {
namespace {

// Drives the firmware prompt with Qt events: the tests open it in mode 0 or 1, send clicks or
// keys, and check widget state together with two counters fed by the host callbacks. The start
// callback also keeps a shared window handle, through which a test reports the end of the
// download, even after the dialog is gone. The animation state lives outside the dialog, so dots
// left by one prompt show in the next. Posted work takes effect when the event loop runs, hence
// the processEvents calls and timed waits. One application object, made on first use, serves all
// tests.
QApplication& application() {
  static int argc = 1;
  static char name[] = "firmware_prompt_dialog_test";
  static char* argv[] = {name, nullptr};
  // Left to the end of the process: widgets of static lifetime outlive it.
  static QApplication* app = new QApplication(argc, argv);
  // Local statics initialise in order, so the fonts load once, after the application that Qt's
  // font database requires.
  static bool fonts = (::tolvar::qt::loadDialogFonts(), true);
  (void)fonts;
  return *app;
}

class PromptDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture's members are built before SetUp runs, so none of them may be a widget: the
    // first test has no application until here.
    application();
    programmer.initialize({});
    host.startUpdate = [this](std::shared_ptr<FirmwarePromptWindow> w) {
      ++starts;
      window = std::move(w);
    };
    host.closeMainWindow = [this] { ++closes; };
  }
  // show() returns at once, unlike a modal call, so the test itself sends the events that follow.
  std::unique_ptr<FirmwarePromptDialog> open(int mode) {
    auto d = std::make_unique<FirmwarePromptDialog>(programmer, mode, host);
    d->show();
    return d;
  }
  QString text(FirmwarePromptDialog& d, int id) { return d.as<QLabel>(id)->text(); }

  Settings store{std::filesystem::temp_directory_path() / "tolvar-prompt-dialog.ini"};
  ScriptedUi ui;
  hexedit::HexEditModel hex;
  // Takes the three members above it, so it must stay declared after them; it is then also
  // destroyed before them.
  Programmer programmer{ui, store, hex};
  FirmwarePromptHost host;
  int starts = 0, closes = 0;
  std::shared_ptr<FirmwarePromptWindow> window;
};

TEST_F(PromptDialog, LooksTheWayItIsMeantTo) {
  auto d = open(0);
  EXPECT_TRUE(d->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(text(*d, kIdPromptTitle), "Warning !");
  EXPECT_EQ(text(*d, kIdPromptMessage),
            "Unmatched firmware version on the Brisa. Press <OK> to update or <Cancel> to quit .");
  EXPECT_EQ(d->as<QPushButton>(kIdPromptOk)->text(), "Ok");
  EXPECT_EQ(d->as<QPushButton>(kIdPromptCancel)->text(), "Cancel");
  EXPECT_FALSE(d->control(kIdPromptPicture)->isVisible());
  EXPECT_EQ(d->as<QLabel>(kIdPromptTitle)->font().pixelSize(), 48);
  EXPECT_EQ(d->as<QLabel>(kIdPromptTitle)->font().weight(), QFont::DemiBold);
  EXPECT_EQ(d->as<QLabel>(kIdPromptTitle)->font().families().front(), "Impact");
  EXPECT_EQ(d->as<QLabel>(kIdPromptMessage)->font().families().front(), "Arial");
  // Never a symbol face in place of "Impact".
  EXPECT_NE(QFontInfo(d->as<QLabel>(kIdPromptTitle)->font()).family(), "D050000L");
  EXPECT_EQ(d->as<QLabel>(kIdPromptMessage)->font().pixelSize(), 16);

  QImage shot = d->grab().toImage();
  ::tolvar::test::savePicture(shot, "firmware_prompt_initial.png");
  EXPECT_EQ(shot.pixelColor(3, shot.height() - 3), kPromptBackground);
  QWidget* title = d->control(kIdPromptTitle);
  EXPECT_EQ(shot.pixelColor(title->geometry().topLeft() + QPoint(2, 2)), QColor(Qt::black));
  // One pixel of the exact text colour is enough. Smoothed glyph edges blend with the black behind
  // them, so the scan covers the whole title until it meets a solid stroke.
  bool red = false;
  for (int x = title->x(); x < title->x() + title->width() && !red; ++x)
    for (int y = title->y(); y < title->y() + title->height() && !red; ++y) red = shot.pixelColor(x, y) == kPromptTitleText;
  EXPECT_TRUE(red);
  // Frame 0 at (30, 131): its white is transparent, its beads are drawn.
  EXPECT_EQ(shot.pixelColor(kPromptFrameX + 1, kPromptFrameY + 1), kPromptBackground);
  // The frames are 41 pixels square, so an offset of 20 samples the middle one.
  EXPECT_NE(shot.pixelColor(kPromptFrameX + 20, kPromptFrameY + 20), kPromptBackground);
}

TEST_F(PromptDialog, DrawnFramesDifferAndKeepWhiteTransparent) {
  const auto& frames = promptFrames();
  ASSERT_EQ(frames.size(), 9u);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].size(), QSize(41, 41));
    EXPECT_EQ(qAlpha(frames[i].pixel(0, 0)), 0) << i;
    // Comparing with the earlier frames covers each pair once: 9 * 8 / 2 = 36 comparisons.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(frames[i], frames[j]) << i << " " << j;
  }
  EXPECT_FALSE(promptFinalPicture().isNull());
}

TEST_F(PromptDialog, CancelEndsTheProgramOnlyInLoaderMode) {
  for (int mode : {0, 1}) {
    // Both modes run on the same fixture, so the count has to start again for each pass.
    closes = 0;
    auto d = open(mode);
    QTest::mouseClick(d->control(kIdPromptCancel), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_EQ(closes, mode == 1 ? 1 : 0) << mode;
    EXPECT_EQ(starts, 0);
  }
  auto d = open(1);  // Escape closes it without ending the program
  QTest::keyClick(d.get(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_FALSE(d->isVisible());
  // The 1 is left from the loop's mode 1 pass, since closes is not reset after it; Escape must add
  // nothing.
  EXPECT_EQ(closes, 0 + 1);
}

TEST_F(PromptDialog, OkStartsTheUpdateAnimatesAndClosesAfterTheDownload) {
  promptAnimation().dots = 3;  // left by an earlier prompt
  auto d = open(0);
  QTest::mouseClick(d->control(kIdPromptOk), Qt::LeftButton);
  EXPECT_EQ(starts, 0);  // posted, not called in the click
  QApplication::processEvents();
  EXPECT_EQ(starts, 1);
  ASSERT_TRUE(window);
  EXPECT_TRUE(d->started());
  EXPECT_EQ(d->runningTimer(), 1);
  EXPECT_FALSE(d->control(kIdPromptOk)->isVisible());
  EXPECT_FALSE(d->control(kIdPromptCancel)->isVisible());

  QTRY_VERIFY_WITH_TIMEOUT(promptAnimation().frame >= 1, 2000);
  // The first tick shows the dots the earlier prompt left.
  EXPECT_TRUE(text(*d, kIdPromptMessage).startsWith("Update firmware version, please wait for a while...."));
  QTest::qWait(250);
  ::tolvar::test::saveScreenshot(*d, "firmware_prompt_running.png");

  // The call comes from another thread and is joined before the event loop runs again. It must
  // therefore return without waiting for the GUI thread, or the join would never end.
  std::thread worker([w = window] { w->postDownloadEnd(); });
  worker.join();
  // The final picture is up so briefly that polling can miss it, so a dialog that has already
  // closed passes too.
  QTRY_VERIFY_WITH_TIMEOUT(d->control(kIdPromptPicture)->isVisible() || !d->isVisible(), 2000);
  // Index 8 is the last of the nine frames.
  EXPECT_EQ(promptAnimation().frame, 8);
  EXPECT_EQ(text(*d, kIdPromptTitle), "Warning !");
  if (d->isVisible()) ::tolvar::test::saveScreenshot(*d, "firmware_prompt_done.png");
  QTRY_VERIFY_WITH_TIMEOUT(!d->isVisible(), 2000);  // 50 ms later
  EXPECT_EQ(closes, 0);

  d.reset();
  window->postDownloadEnd();  // the dialog is gone: nothing happens
  QApplication::processEvents();
}

TEST_F(PromptDialog, TheQtPromptShowsTheDialogModally) {
  QtFirmwarePrompt prompt(programmer, host, nullptr);
  // Queued before show() because that call blocks; the zero timer fires inside the dialog's own
  // event loop. Without the click the test would hang.
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = dynamic_cast<FirmwarePromptDialog*>(w); d && d->isVisible())
        QTest::mouseClick(d->control(kIdPromptCancel), Qt::LeftButton);
  });
  prompt.show(1);
  QApplication::processEvents();
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace tolvar::programmer::qt
