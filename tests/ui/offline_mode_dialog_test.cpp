// Dialog 168 driven through its widgets: typed addresses, the counter cap,
// the serial string limit, upper case in the hexadecimal fields, the enable
// rule and OK's rounding.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "hexedit/model/hex_model.h"
#include "platform/qt/dialog_fonts.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "programmer/ui/offline_mode_dialog.h"
#include "tests/ui/screenshot.h"

namespace tolvar::programmer::qt {
namespace {

// QApplication keeps a reference to argc and uses the argv strings for its whole life, so all
// three are static too. The fonts are loaded by a static initializer after the application is
// built, which runs it once however often this is called.
QApplication& application() {
  static int argc = 1;
  static char name[] = "offline_mode_dialog_test";
  static char* argv[] = {name, nullptr};
  // Left to the end of the process: widgets of static lifetime outlive it.
  static QApplication* app = new QApplication(argc, argv);
  static bool fonts = (::tolvar::qt::loadDialogFonts(), true);
  (void)fonts;
  return *app;
}

// Each test gets its own programmer, settings, form and dialog. Members are destroyed in reverse
// order, so the dialog goes before the form it shows, and the programmer before the ui, store and
// hex model it was built on.
class OfflineDialog : public ::testing::Test {
 protected:
  // The order matters: a widget needs the application, and currentPart is read only after
  // initialize, first for the default settings and then for the capacity the form works with.
  void SetUp() override {
    application();
    programmer.initialize({});
    resetOfflineSettings(settings, programmer.currentPart);
    form = std::make_unique<OfflineModeForm>(settings, programmer.currentPart.capacity, ui);
    dialog = std::make_unique<OfflineModeDialog>(programmer, *form);
    dialog->show();
  }
  QLineEdit* edit(int id) { return dialog->as<QLineEdit>(id); }
  // Keys arrive one at a time, so the form also sees every value on the way to the full text,
  // which a single setText would skip.
  void retype(int id, const QString& text) {
    edit(id)->clear();
    QTest::keyClicks(edit(id), text);
  }

  Settings store{std::filesystem::temp_directory_path() / "tolvar-offline-dialog.ini"};
  ScriptedUi ui;
  hexedit::HexEditModel hex;
  Programmer programmer{ui, store, hex};
  OfflineSettings settings;
  std::unique_ptr<OfflineModeForm> form;
  std::unique_ptr<OfflineModeDialog> dialog;
};

TEST_F(OfflineDialog, ShowsTheTableTextsAndTheTopOfA64KPart) {
  EXPECT_EQ(dialog->windowTitle(), "Set Max Counter & Serial Number");
  EXPECT_EQ(dialog->as<QPushButton>(kIdOfflineOk)->text(), "Ok");
  EXPECT_EQ(dialog->as<QCheckBox>(kIdSerialEnable)->text(), "Enable SerialNumber");
  // The default range is the last 16 bytes of the part: 0x10000 - 0x10 = 0xFFF0, and the end is
  // start + 0xF = 0xFFFF.
  EXPECT_EQ(edit(kIdSerialStart)->text(), "0000FFF0");
  EXPECT_EQ(edit(kIdSerialEnd)->text(), "0000FFFF");
  EXPECT_EQ(edit(kIdSerialNumber)->text(), "00000000");
  EXPECT_EQ(edit(kIdMaxCounter)->text(), "0");
  EXPECT_TRUE(edit(kIdSerialEnd)->isReadOnly());
  for (int id : {kIdSerialString, kIdSerialStart, kIdSerialEnd, kIdSerialNumber, kIdAutoIncrement})
    EXPECT_FALSE(dialog->control(id)->isEnabled()) << id;
  ::tolvar::test::saveScreenshot(*dialog, "offline_mode_dialog_initial.png");

  // The point lies at the left edge, over the indicator; without one the click would go to the
  // widget's centre, which can lie beyond the caption.
  QTest::mouseClick(dialog->control(kIdSerialEnable), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(settings.serialFlags, 1);
  for (int id : {kIdSerialString, kIdSerialStart, kIdSerialEnd, kIdSerialNumber, kIdAutoIncrement})
    EXPECT_TRUE(dialog->control(id)->isEnabled()) << id;
  QTest::mouseClick(dialog->control(kIdAutoIncrement), Qt::LeftButton, {}, QPoint(5, 5));
  // Enable is bit 0 and auto increment bit 1, so both together give 1 | 2 = 3.
  EXPECT_EQ(settings.serialFlags, 3);
}

TEST_F(OfflineDialog, TypedAddressesRoundAtEightDigitsAndCapAtTheHighest) {
  QTest::mouseClick(dialog->control(kIdSerialEnable), Qt::LeftButton, {}, QPoint(5, 5));
  // Seven digits are taken as they stand, without rounding: the end follows as 0x123 + 0xF =
  // 0x132.
  retype(kIdSerialStart, "0000123");
  EXPECT_TRUE(ui.beeps.empty());
  EXPECT_EQ(edit(kIdSerialEnd)->text(), "00000132");
  // At eight digits the start rounds down to a multiple of 4 with a beep: 0x1237 becomes 0x1234,
  // and the end 0x1243.
  QTest::keyClicks(edit(kIdSerialStart), "7");  // the eighth digit
  EXPECT_EQ(edit(kIdSerialStart)->text(), "00001234");
  EXPECT_EQ(settings.serialAddress, 0x1234u);
  EXPECT_EQ(edit(kIdSerialEnd)->text(), "00001243");
  EXPECT_EQ(ui.beeps, std::vector<Sound>{Sound::Error});

  retype(kIdSerialStart, "1fff1");  // lower case typed, above the highest start
  EXPECT_EQ(edit(kIdSerialStart)->text(), "0000FFF0");
  EXPECT_EQ(settings.serialAddress, 0xFFF0u);
  EXPECT_EQ(ui.beeps.size(), 2u);

  retype(kIdSerialNumber, "ab-cd");  // the '-' is dropped, the digits go upper case
  EXPECT_EQ(edit(kIdSerialNumber)->text(), "ABCD");
  EXPECT_EQ(settings.serialNumber, 0xABCDu);
}

TEST_F(OfflineDialog, OkRoundsAShortAddressAndStaysOpenThenCloses) {
  QTest::mouseClick(dialog->control(kIdSerialEnable), Qt::LeftButton, {}, QPoint(5, 5));
  // Four digits do not trigger the rounding, so 0xFFE3 reaches the settings unaligned and is left
  // for OK to handle.
  retype(kIdSerialStart, "FFE3");
  EXPECT_EQ(settings.serialAddress, 0xFFE3u);
  QTest::mouseClick(dialog->control(kIdOfflineOk), Qt::LeftButton);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(edit(kIdSerialStart)->text(), "0000FFE0");
  EXPECT_EQ(settings.serialAddress, 0xFFE0u);
  EXPECT_EQ(ui.beeps, std::vector<Sound>{Sound::Error});
  // The address is now a multiple of 4, so this second click has nothing to round and closes the
  // dialog.
  QTest::mouseClick(dialog->control(kIdOfflineOk), Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(OfflineDialog, CounterAndSerialStringLimits) {
  // The values 7 to 7000 pass silently; only the fifth digit exceeds the cap, hence one beep.
  retype(kIdMaxCounter, "70000");
  EXPECT_EQ(edit(kIdMaxCounter)->text(), "65530");
  EXPECT_EQ(settings.maxCounter, 65530);
  ASSERT_FALSE(ui.boxes.empty());
  EXPECT_EQ(ui.boxes.back().box.text, kCounterOutOfRange);
  EXPECT_EQ(ui.beeps, std::vector<Sound>{Sound::Error});

  QTest::mouseClick(dialog->control(kIdSerialEnable), Qt::LeftButton, {}, QPoint(5, 5));
  // Fifteen characters are typed and the first twelve stay.
  retype(kIdSerialString, "SERIAL-12345678");
  EXPECT_EQ(edit(kIdSerialString)->text(), "SERIAL-12345");
  EXPECT_EQ(std::string(settings.serialString.begin(), settings.serialString.end()), "SERIAL-12345");
  ::tolvar::test::saveScreenshot(*dialog, "offline_mode_dialog_filled.png");
}

TEST_F(OfflineDialog, RunAnswersTheButton) {
  // run() blocks until the dialog ends, so the click is queued first and delivered by the event
  // loop inside run().
  QTimer::singleShot(0, [this] { QTest::mouseClick(dialog->control(kIdOfflineCancel), Qt::LeftButton); });
  EXPECT_FALSE(dialog->run());
  QTimer::singleShot(0, [this] { QTest::mouseClick(dialog->control(kIdOfflineOk), Qt::LeftButton); });
  EXPECT_TRUE(dialog->run());
}

}  // namespace
}  // namespace tolvar::programmer::qt
