/*
 * Drives the programmer's main window as a user would, with clicks, keys, wheel notches and
 * dropped files, and checks the widgets against the Programmer object behind them. Tests on the
 * fixture open a ProgrammerDialog over a settings file in a directory of their own, usually with a
 * ScriptedUi that supplies answers and records message boxes. Where an action opens a modal
 * window, its handler must be set with onNextModal before the action, because the action does not
 * return until that window closes. The application and the loaded libraries are shared by all
 * tests and stay for the whole process.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTreeView>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QToolTip>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>

#include "platform/clock.h"
#include "platform/module.h"
#include "platform/qt/qt_ui.h"
#include "platform/qt/window_class.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "programmer/shell/code_buffer.h"
#include "programmer/ui/area_dialog.h"
#include "platform/qt/dialog_fonts.h"
#include "programmer/ui/dialog_templates.h"
#include "programmer/ui/programmer_dialog.h"
#include "programmer/ui/request_form_window.h"
#include "tests/ui/program_libraries.h"
#include "tests/ui/screenshot.h"

namespace tolvar::programmer::qt {
namespace {

namespace fs = std::filesystem;

using Libraries = ::tolvar::test::ProgramLibraries;

// Kept loaded to the end of the process, as the program keeps them for its
// run: the window class registry holds code of the hex view library.
Libraries& libraries() {
  return ::tolvar::test::programLibraries();
}

QApplication& app() {
  // QApplication refers to argc and argv for as long as it lives, so they are static as well.
  static int argc = 1;
  static char name[] = "programmer_main_window_test";
  static char* argv[] = {name, nullptr};
  // Left to the end of the process: destroyed among the static objects, it
  // would outlive the thread storage its font cache needs.
  static QApplication* a = new QApplication(argc, argv);
  static bool fonts = (::tolvar::qt::loadDialogFonts(), true);
  (void)fonts;
  return *a;
}

// Runs f on the next modal window that opens (a dialog started by exec()).
void onNextModal(std::function<void(QWidget*)> f) {
  // The caller is usually about to block in exec(), whose event loop keeps timers running, so
  // polling every 10 ms finds the window from inside that call. The timer has no parent and frees
  // itself after its one use.
  auto* timer = new QTimer;
  timer->setInterval(10);
  // timer and f are captured by value because this function has returned by the time the timer
  // fires.
  QObject::connect(timer, &QTimer::timeout, [timer, f] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      // Stopped before f runs: f may process events itself, for example in qWait, and a timer
      // still running would then call it a second time for the same window. deleteLater is used
      // because this code runs inside the timer's own signal.
      timer->stop();
      timer->deleteLater();
      f(modal);
    }
  });
  timer->start();
}

// A click on a check box's or radio button's indicator.
void clickBox(QAbstractButton* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }

// A user's choice in a drop-down list: the list dropped down, the entry
// marked and taken with Enter.
void choose(QComboBox* combo, int index) {
  combo->setFocus();
  combo->showPopup();
  QAbstractItemView* list = combo->view();
  // This only marks the row in the list; the Return key below is what makes the combo box take it,
  // as a user's pick does, even when the row is the current one.
  list->setCurrentIndex(list->model()->index(index, 0));
  QTest::keyClick(list, Qt::Key_Return);
}

// One notch of the mouse wheel over a widget, towards the user (next entry).
void wheelNotch(QWidget* w) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  // An angle delta of 120 is one notch, in eighths of a degree (15 * 8); the minus sign turns it
  // towards the user. The event is sent straight to the widget, whether or not it has the focus.
  QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &wheel);
}

// The window is opened by each test rather than in SetUp, so a test can choose the command line,
// prepare settings first or build the dialog on another ui. dialog is declared last and so would
// be destroyed before the settings and ui it was given.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    // A fatal failure in SetUp keeps the test body from running, so no test starts without the hex
    // view library.
    ASSERT_TRUE(libraries().hexEdit) << "libHexEdit.so missing in " << TOLVAR_BIN_DIR;
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The process id and the test name keep test programs running side by side out of each other's
    // files. A process id can come round again, so leftovers are removed before the directory is
    // made.
    dir = fs::temp_directory_path() / ("tolvar-ui-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    settings = std::make_unique<Settings>(dir / "Tolvar_Programmer.ini");
  }
  void TearDown() override {
    // The window goes first, while its settings and the files it may refer to still exist.
    dialog.reset();
    fs::remove_all(dir);
  }
  ProgrammerDialog& open(const CommandLine& cmd = {}) {
    // A second call builds the new window before the assignment destroys the old one, so
    // references returned by an earlier call are dead afterwards. initialize runs before show, so
    // the window appears already filled.
    dialog = std::make_unique<ProgrammerDialog>(ui, *settings, libraries().driver.get());
    dialog->initialize(cmd);
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    return *dialog;
  }
  // Looks a control up by id and reports a missing one with its number. The check is an EXPECT
  // because the fatal ASSERT forms cannot be used in a function that returns a value.
  template <typename T>
  T* ctl(int id) {
    T* w = dialog->as<T>(id);
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
  }
  fs::path writeBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::path p = dir / name;
    // The temporary stream closes at the end of this statement, so the file is complete when its
    // path is returned. Binary mode keeps newline bytes as they are.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
  }
  void screenshot(const char* file) {
    // The short wait runs the event loop, so pending paint events are handled before the picture
    // is taken.
    QTest::qWait(20);
    ::tolvar::test::saveScreenshot(*dialog, file);
  }

  fs::path dir;
  ScriptedUi ui;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<ProgrammerDialog> dialog;
};

TEST_F(MainWindowTest, EveryControlOfTheTemplateExistsWithItsCaptionAndState) {
  ProgrammerDialog& d = open();
  EXPECT_EQ(d.windowTitle(), "Tolvar_Programmer (v1.4.0.0) FW = v2.07 ");
  // Template entries with id -1 have no id of their own to be found by, so they are passed over.
  for (const auto& c : mainDialogTemplate().controls)
    if (c.id != -1) {
      EXPECT_NE(d.control(c.id), nullptr) << c.id;
    }
  // Captions from the text table; ids the table lacks keep the template's text.
  const std::vector<std::pair<int, const char*>> buttons = {
      {1013, "Load File"}, {1016, "Update Target"}, {1017, "Update Programmer"}, {1018, "Save *.ZPF"},
      {2, "Exit"}, {1014, "Insert ISP-Code"}, {1149, "Auto Reload Code"}, {1009, "Whole-chip"}, {1005, "User Define"}};
  // The list mixes push buttons, check boxes and radio buttons; QAbstractButton is the base class
  // that gives the text of all three.
  for (auto [id, text] : buttons) EXPECT_EQ(ctl<QAbstractButton>(id)->text(), text) << id;
  const std::vector<std::pair<int, const char*>> groups = {
      {1049, "Programmer Type"}, {1050, "MCU Part No"}, {1052, "Programming Area"}, {1053, "H/W Option Setting"},
      {1054, "ISP_SIZE"}, {1056, "IAP_SIZE"}, {1059, "Binary Code Buffer"}};
  for (auto [id, text] : groups) EXPECT_EQ(ctl<QGroupBox>(id)->title(), text) << id;
  for (auto [id, text] : std::vector<std::pair<int, const char*>>{{1055, "Set:"}, {1057, "Set:"}, {1058, "IAPLB:"}})
    EXPECT_EQ(ctl<QLabel>(id)->text(), text) << id;
  // Inert and hidden controls.
  for (int id : {1005, 1097, 1014, 1010, 1038, 1099, 1012, 1041}) EXPECT_FALSE(d.control(id)->isEnabled()) << id;
  // isHidden asks whether the control itself was hidden, where isVisible would also depend on the
  // windows around it.
  for (int id : {1041, 1040}) EXPECT_TRUE(d.control(id)->isHidden()) << id;
  EXPECT_TRUE(ctl<QRadioButton>(1009)->isChecked());
  EXPECT_FALSE(ctl<QRadioButton>(1005)->isChecked());
  // Lists, options and the default button.
  EXPECT_EQ(ctl<QComboBox>(1104)->currentText(), "ZR32K1 Series");
  auto* parts = ctl<QComboBox>(1002);
  // Fatal, because the entry with index 3 is read next.
  ASSERT_EQ(parts->count(), 4);
  EXPECT_EQ(parts->itemText(3), "ZR32K1D");
  EXPECT_EQ(parts->currentText(), "ZR32K1A");
  EXPECT_TRUE(parts->isEnabled());
  EXPECT_TRUE(ctl<QPushButton>(1013)->isDefault());
  EXPECT_TRUE(ctl<QPushButton>(1013)->hasFocus());
  EXPECT_EQ(ctl<QCheckBox>(1026)->text(), "SWDP");
  EXPECT_EQ(ctl<QCheckBox>(1029)->text(), "IWDGON");
  EXPECT_FALSE(ctl<QCheckBox>(1030)->isEnabled());
  EXPECT_EQ(ctl<QLineEdit>(1106)->text(), "FFFFF");
  EXPECT_EQ(ctl<QLineEdit>(1106)->maxLength(), 5);
  EXPECT_NE(dynamic_cast<HexViewPort*>(d.control(1022)), nullptr);
  EXPECT_FALSE(ctl<QLabel>(151)->pixmap().isNull());
  EXPECT_FALSE(d.windowIcon().isNull());
  // Positions follow the template in dialog units.
  EXPECT_EQ(d.control(1016)->geometry(), d.dluRect(293, 30, 77, 18));
  // Expected positions go through the dialog's own conversion, because the pixels in a dialog unit
  // depend on the font in use.
  EXPECT_EQ(d.control(1048)->geometry(), d.dluRect(302, 300, 72, 13));
  EXPECT_EQ(d.size(), QSize(d.dluToPixelsX(375), d.dluToPixelsY(314)));
  screenshot("tolvar_main_empty.png");
}

TEST_F(MainWindowTest, CommandLinePartLocksTheListAndMakesUpdateTargetTheDefault) {
  // The part is given in lower case and still selects the entry ZR32K1C.
  ProgrammerDialog& d = open({"zr32k1c", "", false});
  EXPECT_EQ(ctl<QComboBox>(1002)->currentText(), "ZR32K1C");
  EXPECT_FALSE(ctl<QComboBox>(1002)->isEnabled());
  EXPECT_TRUE(ctl<QPushButton>(1016)->isDefault());
  EXPECT_FALSE(ctl<QPushButton>(1013)->isDefault());
  (void)d;
}

// (On Windows a Windows path is the system's own: no Wine prefix maps it.)
#ifndef _WIN32
// A code file given as a Windows path that maps to no file here: the path
// pane says so with both forms, whole in its tip.
TEST_F(MainWindowTest, AWindowsPathThatMapsToNoFileIsSaidInThePathPane) {
  CommandLine line;
  ASSERT_FALSE(parseCommandLine({"ZR32K1A", "D:\\proj\\blinky.hex"}, &line));
  fs::create_directories(dir / "wine" / "dosdevices");
  fs::create_directories(dir / "wine" / "drive_c" / "Keil_v5");
  mapCommandLineFile(&line, dir / "wine" / "drive_c" / "Keil_v5");
  ProgrammerDialog& d = open(line);
  const QString said = QString::fromStdString("Can't find D:\\proj\\blinky.hex (here " +
                                              (dir / "wine" / "dosdevices").string() +
                                              "/d:/proj/blinky.hex): the Wine prefix has no drive D:");
  EXPECT_EQ(ctl<QLabel>(1046)->text(), said);
  EXPECT_EQ(ctl<QLabel>(1046)->toolTip(), said);
  EXPECT_EQ(ctl<QLabel>(1047)->text(), "");
  EXPECT_EQ(d.programmer().codeFilePath, "");
  screenshot("tolvar_main_unmapped_file.png");
}
#endif

TEST_F(MainWindowTest, EscapeIsSwallowedAndExitOrTheCloseBoxSaveTheSettings) {
  ProgrammerDialog& d = open();
  // A QDialog closes on Escape by default. The key is tried on the window and in the edit field,
  // since a line edit passes keys it does not use on to its parent.
  QTest::keyClick(&d, Qt::Key_Escape);
  QTest::keyClick(ctl<QLineEdit>(1106), Qt::Key_Escape);
  EXPECT_TRUE(d.isVisible());

  // Index 2 is ZR32K1C, stored below as BodyID 58. Clearing the SWDP bit with the next click turns
  // the first option byte from 0xFF into 0xFE.
  choose(ctl<QComboBox>(1002), 2);
  clickBox(ctl<QCheckBox>(1026));
  QTest::mouseClick(ctl<QPushButton>(2), Qt::LeftButton);
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_EQ(settings->getInt("Settings", "BodyID"), 58);
  EXPECT_EQ(settings->getBinary("Settings", "pOR"),
            (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

  ProgrammerDialog& again = open();
  EXPECT_EQ(ctl<QComboBox>(1002)->currentText(), "ZR32K1C");  // restored from BodyID
  // With the value removed, the 58 found after close() can only have been written by closing, not
  // left from the first window.
  settings->remove("Settings", "BodyID");
  EXPECT_TRUE(again.close());
  EXPECT_EQ(settings->getInt("Settings", "BodyID"), 58);
}

TEST_F(MainWindowTest, OptionControlsReachTheBytes) {
  ProgrammerDialog& d = open();
  auto* iwdg = ctl<QLineEdit>(1106);
  iwdg->selectAll();
  // x, -, g and z are dropped and the sixth digit finds the field full, which leaves 12345.
  QTest::keyClicks(iwdg, "1x2-3g45z6");  // only hex digits pass, five at most
  EXPECT_EQ(iwdg->text(), "12345");
  clickBox(ctl<QCheckBox>(1029));
  const auto& bytes = d.programmer().currentPart.optionBytes;
  // The value 0x12345 is stored low byte first: 0x45, 0x23, then its top digit 1 in the low half
  // of byte 6, whose high half stays F. The IWDGON tick clears bit 7 of byte 7, 0xFF to 0x7F.
  EXPECT_EQ(bytes[4], 0x45);
  EXPECT_EQ(bytes[5], 0x23);
  EXPECT_EQ(bytes[6], 0xF1);
  EXPECT_EQ(bytes[7], 0x7F);
  // Another part resets the boxes and the edit.
  choose(ctl<QComboBox>(1002), 1);
  EXPECT_FALSE(ctl<QCheckBox>(1029)->isChecked());
  EXPECT_EQ(iwdg->text(), "FFFFF");
}

TEST_F(MainWindowTest, LoadFileThroughTheAreaDialogAndEditingUpdatesThePanes) {
  ProgrammerDialog& d = open();
  std::vector<uint8_t> ap(4096);
  // The pattern starts with 0x00, which the digit typed into the hex view at the end relies on.
  for (size_t i = 0; i < ap.size(); ++i) ap[i] = uint8_t(i * 13);
  const auto apFile = writeBytes("ap.bin", ap);
  const auto iapFile = writeBytes("iap.bin", std::vector<uint8_t>(256, 0x11));

  // Both answers are laid out before the click: the file name for the file dialog, then a handler
  // for the area dialog that follows it. The click returns only when the load is done.
  ui.answerFile(apFile.string());
  onNextModal([](QWidget* w) {
    auto* area = dynamic_cast<AreaDialog*>(w);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->windowTitle(), "Select AP/IAP area");
    EXPECT_EQ(area->as<QLineEdit>(kIdAreaAddress)->text(), "EC00");
    // With the AP area selected the address is only shown; choosing IAP, as the second load does,
    // opens it for typing.
    EXPECT_FALSE(area->as<QLineEdit>(kIdAreaAddress)->isEnabled());
    EXPECT_TRUE(area->as<QCheckBox>(kIdClearBuffer)->isChecked());
    EXPECT_EQ(area->as<QCheckBox>(kIdClearBuffer)->text(), "Clear Buffer");
    ::tolvar::test::saveScreenshot(*area, "tolvar_area_dialog.png");
    QTest::mouseClick(area->as<QPushButton>(1), Qt::LeftButton);
  });
  QTest::mouseClick(ctl<QPushButton>(1013), Qt::LeftButton);
  EXPECT_EQ(ctl<QLabel>(1047)->text(), "Size = 4096 Bytes");
  EXPECT_EQ(ctl<QLabel>(1046)->text(), QString::fromStdString(apFile.string()));

  // The IAP area over the AP image, keeping the buffer.
  ui.answerFile(iapFile.string());
  onNextModal([](QWidget* w) {
    auto* area = dynamic_cast<AreaDialog*>(w);
    ASSERT_NE(area, nullptr);
    clickBox(area->as<QRadioButton>(kIdAreaIap));
    EXPECT_TRUE(area->as<QLineEdit>(kIdAreaAddress)->isEnabled());
    // Clears the tick, so the AP image loaded before stays in the buffer under the new block.
    clickBox(area->as<QCheckBox>(kIdClearBuffer));
    auto* edit = area->as<QLineEdit>(kIdAreaAddress);
    edit->selectAll();
    QTest::keyClicks(edit, "F000");
    QTest::mouseClick(area->as<QPushButton>(1), Qt::LeftButton);
  });
  QTest::mouseClick(ctl<QPushButton>(1013), Qt::LeftButton);
  Programmer& p = d.programmer();
  // The size runs to the end of the highest block, gap included: 0xF000 + 256 = 0xF100, or 61696
  // bytes, though the two files hold only 4352.
  EXPECT_EQ(p.currentPart.codeSize, 0xF100u);
  EXPECT_EQ(ctl<QLabel>(1047)->text(), "Size = 61696 Bytes");
  const QString before = ctl<QLabel>(1048)->text();
  EXPECT_EQ(before, QString::asprintf("Checksum = 0x%04X", unsigned(p.currentPart.codeChecksum)));
  screenshot("tolvar_main_loaded.png");

  // Typing a digit into the hex view changes the first byte (0x00 -> 0xF0).
  QWidget* hex = d.control(1022);
  hex->setFocus();
  // Ctrl+Home puts the caret on the high digit of the first byte, so the F typed next changes only
  // that half.
  QTest::keyClick(hex, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClicks(hex, "F");
  // The expected value is worked out again over the whole edited buffer and cut to 16 bits, the
  // width of the stored checksum.
  const uint16_t expected = uint16_t(checksum(p.codeBytes()));
  EXPECT_EQ(p.currentPart.codeChecksum, expected);
  EXPECT_EQ(p.codeBytes()[0], 0xF0);
  EXPECT_EQ(ctl<QLabel>(1048)->text(), QString::asprintf("Checksum = 0x%04X", unsigned(expected)));
  EXPECT_NE(ctl<QLabel>(1048)->text(), before);
}

TEST_F(MainWindowTest, SystemMenuHoldsCheckUpdateAndTheAboutItem) {
  ProgrammerDialog& d = open();
  std::vector<int> modes;
  // Replaces the update check with a recorder, so the menu item is tested by the mode it passes
  // and no real check runs.
  d.programmer().updateCheck = [&](int mode) { modes.push_back(mode); };
  // Starts from 0 so that the 1 read after the trigger shows that the menu item wrote it.
  settings->setInt("Settings", "CheckVersion", 0);
  QMenu* menu = d.systemMenu();
  ASSERT_NE(menu, nullptr);
  QStringList texts;
  for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QString("-") : a->text());
  EXPECT_EQ(texts, (QStringList{"Minimize", "Close", "-", "Check update", "關於 Tolvar_Programmer(&A)..."}));
  // The separator counts as an action, so Check update is number 3 and the About item number 4.
  menu->actions()[3]->trigger();
  EXPECT_EQ(modes, std::vector<int>{0});
  EXPECT_EQ(settings->getInt("Settings", "CheckVersion"), 1);

  bool sawAbout = false;
  onNextModal([&](QWidget* w) {
    auto* about = dynamic_cast<CAboutDlg*>(w);
    ASSERT_NE(about, nullptr);
    sawAbout = true;
    EXPECT_EQ(about->windowTitle(), "關於 Tolvar_Programmer");
    EXPECT_EQ(about->as<QLabel>(kIdAboutName)->text(), "Tolvar_Programmer (v1.4.0.0)");
    EXPECT_EQ(about->as<QPushButton>(1)->text(), "確定");
    ::tolvar::test::saveScreenshot(*about, "tolvar_about.png");
    QTest::mouseClick(about->as<QPushButton>(1), Qt::LeftButton);
  });
  // The trigger returns once the handler above has closed the about box, so sawAbout can be tested
  // at once.
  menu->actions()[4]->trigger();
  EXPECT_TRUE(sawAbout);
}

// ---- What must not throw the user's work away

TEST_F(MainWindowTest, OnlyARealChangeOfSelectionChangesThePart) {
  ProgrammerDialog& d = open();
  Programmer& p = d.programmer();
  // The file is loaded on the Programmer directly, not through the Load File button, so refresh()
  // brings the panes up to date.
  ASSERT_EQ(p.loadFile(writeBytes("code.bin", std::vector<uint8_t>(300, 0x5A)).string(), false), 0);
  d.refresh();
  clickBox(ctl<QCheckBox>(1026));
  auto* parts = ctl<QComboBox>(1002);
  auto* series = ctl<QComboBox>(1104);
  // A part change would reset both the code and the option bytes, so the 300 loaded bytes and the
  // cleared SWDP bit (0xFE) together show that none took place. The step's name goes into each
  // failure message.
  auto unchanged = [&](const char* step) {
    EXPECT_EQ(parts->currentText(), "ZR32K1A") << step;
    EXPECT_EQ(p.currentPart.codeSize, 300u) << step;
    EXPECT_EQ(ctl<QLabel>(1047)->text(), "Size = 300 Bytes") << step;
    EXPECT_TRUE(ctl<QCheckBox>(1026)->isChecked()) << step;
    EXPECT_EQ(p.currentPart.optionBytes[0], 0xFE) << step;
  };

  // The pointer passes over the lists while the focus is elsewhere.
  ASSERT_FALSE(parts->hasFocus());
  wheelNotch(parts);
  wheelNotch(series);
  unchanged("wheel over the unfocused lists");
  screenshot("tolvar_main_after_wheel.png");

  // The list opened and closed with Escape keeps the focus: a notch then
  // still changes nothing.
  for (QComboBox* list : {parts, series}) {
    list->setFocus();
    list->showPopup();
    // The popup may take a moment to appear or go, so each change is waited for before the next
    // key or notch.
    ASSERT_TRUE(QTest::qWaitFor([list] { return list->view()->isVisible(); }, 3000));
    QTest::keyClick(list->view(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([list] { return !list->view()->isVisible(); }, 3000));
    ASSERT_TRUE(list->hasFocus());
    // Two notches, so a list that ignored just the first would still be caught.
    wheelNotch(list);
    wheelNotch(list);
    unchanged(list == parts ? "wheel over the part list after Escape" : "wheel over the series list after Escape");
  }

  // Picking the current entry still makes the combo box emit activated, though the index stays the
  // same. The part must therefore be applied on a changed selection, not on every pick.
  choose(parts, parts->currentIndex());
  unchanged("the selected part picked again");
  choose(series, series->currentIndex());
  unchanged("the only series picked again");

  // A real change still applies the part.
  choose(parts, 1);
  EXPECT_EQ(parts->currentText(), "ZR32K1B");
  // The counterpart to the steps above: applying another part does empty the code buffer.
  EXPECT_EQ(p.currentPart.codeSize, 0u);
}

TEST_F(MainWindowTest, PickingTheSeriesAgainKeepsALockedPartAndItsCode) {
  ProgrammerDialog& d = open({"zr32k1c", "", false});
  Programmer& p = d.programmer();
  ASSERT_EQ(p.loadFile(writeBytes("code.bin", std::vector<uint8_t>(64, 1)).string(), false), 0);
  d.refresh();
  auto* series = ctl<QComboBox>(1104);
  // Picking a series is the step that could choose a part anew, so it must neither replace nor
  // unlock the part fixed by the command line, nor drop its 64 bytes of code.
  choose(series, series->currentIndex());
  EXPECT_EQ(ctl<QComboBox>(1002)->currentText(), "ZR32K1C");
  EXPECT_FALSE(ctl<QComboBox>(1002)->isEnabled());
  EXPECT_EQ(p.currentPart.codeSize, 64u);
}

TEST_F(MainWindowTest, ABrokenHexFileShowsWhereItBreaksAndTheUserChooses) {
  // The real message box of the program, answered by a click.
  tolvar::qt::QtUi realUi;
  // Built here and not with open(), which would hand the window the scripted ui. The message box
  // needs the window as its owner, so the owner is set once the dialog exists.
  dialog = std::make_unique<ProgrammerDialog>(realUi, *settings, libraries().driver.get());
  realUi.setOwner(dialog.get());
  dialog->initialize({});
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  Programmer& p = dialog->programmer();
  // Old content with a known value shows afterwards which bytes a load has touched.
  ASSERT_EQ(p.loadFile(writeBytes("old.bin", std::vector<uint8_t>(32, 0x11)).string(), false), 0);
  const std::string text =
      ":0400000001020304F2\n"
      ":0400040005060708DE\n"
      ":04000800090A0B0CFF\n"
      ":00000001FF\n";
  const auto file = writeBytes("firmware.hex", std::vector<uint8_t>(text.begin(), text.end()));

  QString shown;
  auto answer = [&](QMessageBox::StandardButton button, const char* picture) {
    // button and picture are captured by value because the handler runs after answer() has
    // returned; shown and the rest live in the test and are captured by reference.
    onNextModal([&, button, picture](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      shown = box->text();
      EXPECT_EQ(box->windowTitle(), "Warning !");
      // Cancel is the default, so pressing Enter without reading does not accept a damaged file.
      EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
      QTest::qWait(20);
      ::tolvar::test::saveScreenshot(*box, picture);
      box->button(button)->click();
    });
  };
  answer(QMessageBox::Cancel, "tolvar_broken_hex_warning.png");
  // The call blocks on the message box until the handler clicks it; 3 is the result for a load the
  // user cancelled, 0 for one that went through.
  EXPECT_EQ(p.loadFile(file.string(), false), 3);
  EXPECT_TRUE(shown.startsWith(QString::fromStdString(file.string()) + ", line 3: bad checksum")) << shown.toStdString();
  EXPECT_EQ(p.codeBytes(), std::vector<uint8_t>(32, 0x11));  // Cancel: nothing changed

  answer(QMessageBox::Ok, "tolvar_broken_hex_warning_again.png");
  EXPECT_EQ(p.loadFile(file.string(), false), 0);
  dialog->refresh();
  std::vector<uint8_t> kept(32, 0x11);
  // Records one and two bring the bytes 1 to 8. The buffer is not cleared, so bytes 8 to 31 keep
  // 0x11 and the size stays 32.
  for (uint8_t i = 0; i < 8; ++i) kept[i] = uint8_t(i + 1);
  EXPECT_EQ(p.codeBytes(), kept);  // the part before line 3, over the old bytes
  screenshot("tolvar_main_after_broken_hex.png");
}

TEST_F(MainWindowTest, AFileDroppedOnTheWindowLoadsAsLoadFileLoadsIt) {
  ProgrammerDialog& d = open();
  // Plays the two halves of a drag. The drop is sent only if the window accepted the enter event,
  // as Qt itself does it. The events hold a pointer to data, which therefore has to outlive them
  // both.
  auto drop = [&](const fs::path& file) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    const QPoint at(d.width() / 2, d.height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&d, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&d, &dropped);
    return dropped.isAccepted();
  };
  // An extension the window does not load is turned away on entering, before any dialog could
  // open.
  EXPECT_FALSE(drop(writeBytes("notes.txt", {1, 2, 3})));

  // The extension is in upper case to show that its case does not matter.
  const auto file = writeBytes("Dropped.BIN", std::vector<uint8_t>(100, 0x42));
  bool asked = false;
  onNextModal([&](QWidget* w) {
    auto* area = dynamic_cast<AreaDialog*>(w);
    ASSERT_NE(area, nullptr);
    asked = true;
    QTest::mouseClick(area->as<QPushButton>(1), Qt::LeftButton);
  });
  EXPECT_TRUE(drop(file));
  // The wait also allows for a load that starts only after the drop event has been answered.
  EXPECT_TRUE(QTest::qWaitFor([&] { return d.programmer().currentPart.codeSize == 100u; }, 5000));
  EXPECT_TRUE(asked);
  EXPECT_EQ(d.programmer().codeFilePath, file.string());
  EXPECT_EQ(settings->getString("Settings", "LoadPath"), file.string());
  EXPECT_EQ(ctl<QLabel>(1046)->text(), QString::fromStdString(file.string()));
}

// Every refused project file leaves the window as it was: the part, the
// code, the path and the panes.
TEST_F(MainWindowTest, ARefusedProjectLeavesTheWindowAsItWas) {
  ProgrammerDialog& d = open();
  Programmer& p = d.programmer();
  VirtualClock clock;
  attachProjectFilesToWindow(p, &d, clock);
  auto* parts = ctl<QComboBox>(1002);
  // Index 2 is ZR32K1C, neither the part at start-up nor the ZR32K1B of the project file, so
  // either one showing up later would be noticed.
  choose(parts, 2);
  const std::vector<uint8_t> code(300, 0x5A);
  const std::string codeFile = writeBytes("code.bin", code).string();
  ASSERT_EQ(p.loadFile(codeFile, false), 0);
  // The direct loadFile call is followed by setting the path by hand, so that the path pane has a
  // value a refused project could disturb.
  p.codeFilePath = codeFile;
  d.refresh();
  clickBox(ctl<QCheckBox>(1026));
  const QString part = parts->currentText();
  const QString path = ctl<QLabel>(1046)->text(), size = ctl<QLabel>(1047)->text(), sum = ctl<QLabel>(1048)->text();
  ASSERT_EQ(size, "Size = 300 Bytes");

  // A saved project for another part, then spoilt in the ways the loader refuses.
  std::ifstream in(fs::path(TOLVAR_FIXTURES) / "project" / "blinky_k1b.zpf", std::ios::binary);
  const std::vector<uint8_t> project{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GT(project.size(), 100u);
  // The last two bytes hold the trailer's length, high byte first: 01 20 would mean 0x120 = 288
  // bytes. The code is everything in front of the trailer.
  const size_t trailer = size_t(project[project.size() - 2] << 8 | project[project.size() - 1]);
  // Takes a copy of the file and makes its sum right again after an edit. The sum covers the whole
  // trailer including its own two bytes, so they are zeroed before adding up; without that the old
  // sum would count into the new one.
  auto resummed = [&](std::vector<uint8_t> f) {
    f[f.size() - 4] = f[f.size() - 3] = 0;  // the trailer's sum, made right again
    const uint16_t total = uint16_t(checksum(std::span(f).last(trailer)));
    f[f.size() - 4] = uint8_t(total >> 8);
    f[f.size() - 3] = uint8_t(total);
    return f;
  };
  // Writes a 16-bit value, high byte first, at a distance from the end of the file: with fromEnd 9
  // it fills the ninth and eighth bytes from the end. The sum is then repaired, so the file is
  // refused for the value and not for a bad sum.
  auto spoilt = [&](size_t fromEnd, uint16_t value) {
    std::vector<uint8_t> f = project;
    f[f.size() - fromEnd] = uint8_t(value >> 8);
    f[f.size() - fromEnd + 1] = uint8_t(value);
    return resummed(f);
  };
  std::vector<uint8_t> wrongMagic = project;
  // Changes the first byte of the trailer, again with the sum repaired.
  wrongMagic[project.size() - trailer] ^= 0x20;
  wrongMagic = resummed(wrongMagic);
  std::vector<uint8_t> wrongSum = project;
  // Here the sum itself is altered and not repaired, which is what the quick test has to notice.
  wrongSum[project.size() - 4] ^= 1;
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* box;  // the box the user sees
  } cases[] = {
      {"2000 wrong magic", wrongMagic, "This is not the zentrio project file, please inspect !"},
      {"2003 newer edition", spoilt(9, 0x0303), "This AP is not the newest edition"},
      {"2004 older edition, answered No", spoilt(9, 0x0301), "This file is old"},
      {"a trailer that fails the quick test", wrongSum, "This file is incompatible format and unable to open !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui.boxes.clear();
    // Only the older edition asks a question, so only that case gets a scripted answer.
    if (std::string(c.name).starts_with("2004")) ui.answer(Answer::No);
    ui.answerFile(writeBytes("job.zpf", c.file).string());
    QTest::mouseClick(ctl<QPushButton>(kIdLoadFile), Qt::LeftButton);
    // Exactly one box per refusal; the check is fatal because the box is read next.
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_NE(ui.boxes[0].box.text.find(c.box), std::string::npos) << ui.boxes[0].box.text;
    EXPECT_EQ(parts->currentText(), part);
    EXPECT_EQ(p.codeBytes(), code);
    EXPECT_EQ(p.codeFilePath, codeFile);
    EXPECT_EQ(ctl<QLabel>(1046)->text(), path);
    EXPECT_EQ(ctl<QLabel>(1047)->text(), size);
    EXPECT_EQ(ctl<QLabel>(1048)->text(), sum);
    EXPECT_TRUE(ctl<QCheckBox>(1026)->isChecked());
  }
  screenshot("tolvar_main_after_refused_projects.png");

  // The same file unspoilt loads its own part and code.
  ui.answerFile(writeBytes("good.zpf", project).string());
  QTest::mouseClick(ctl<QPushButton>(kIdLoadFile), Qt::LeftButton);
  EXPECT_EQ(parts->currentText(), "ZR32K1B");
  EXPECT_EQ(p.currentPart.codeSize, project.size() - trailer);
}

// Each check box draws its whole box inside its row.
TEST_F(MainWindowTest, CheckBoxesDrawTheirWholeBox) {
  ProgrammerDialog& d = open();
  (void)d;
  // The cast gives every entry of the list the type int, which the deduced list type needs.
  for (int id : {1026, 1027, 1037, int(kIdAutoReload)}) {
    auto* box = ctl<QCheckBox>(id);
    QStyleOptionButton option;
    option.initFrom(box);
    // Asks the current style where it will draw the indicator, so the check holds for whatever box
    // size that style uses.
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    EXPECT_TRUE(box->rect().contains(indicator)) << id << ": " << indicator.height() << " in " << box->height();
  }
  screenshot("tolvar_main_check_boxes.png");
}

// The file dialog shows its detail columns whole (no "16....KiB"); the name
// column takes the rest of its width.
TEST_F(MainWindowTest, TheFileDialogShowsItsColumnsWhole) {
  ProgrammerDialog& d = open();
  tolvar::qt::QtUi realUi;
  realUi.setOwner(&d);
  // The long name competes for width with the other columns, and the 16 KiB size gives the size
  // column a text that could be cut short.
  writeBytes("a rather long file name of a firmware build.hex", std::vector<uint8_t>(16 * 1024, '0'));
  FileDialog request;
  // Joining an empty name adds a trailing separator, so the path stands for the folder and not for
  // a file in it.
  request.initialPath = (dir / "").string();
  request.filters = {{"all Format(*.*)", "*.*"}};
  bool seen = false;
  onNextModal([&](QWidget* w) {
    auto* fd = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(fd, nullptr);
    seen = true;
    fd->setViewMode(QFileDialog::Detail);
    QTreeView* details = nullptr;
    // The file dialog may hold more than one tree view; the visible one is the detail list.
    for (QTreeView* v : fd->findChildren<QTreeView*>())
      if (v->isVisible()) details = v;
    ASSERT_NE(details, nullptr);
    // Qt reads the directory in the background, so the rows, and with them the widths to compare,
    // arrive some time after the dialog opens.
    ASSERT_TRUE(QTest::qWaitFor([&] { return details->model()->rowCount(details->rootIndex()) > 0; }, 5000));
    QTest::qWait(100);
    // Starts at 1 because column 0 is the name column, which only gets the width left over. The
    // cast is needed because QTreeView makes sizeHintForColumn protected, while its base class has
    // it public.
    for (int column = 1; column < details->header()->count(); ++column)
      EXPECT_GE(details->columnWidth(column), static_cast<QAbstractItemView*>(details)->sizeHintForColumn(column))
          << column;
    ::tolvar::test::saveScreenshot(*fd, "tolvar_file_dialog.png");
    fd->reject();
  });
  // The handler rejects the dialog, so openFile returns without a choice.
  EXPECT_FALSE(realUi.openFile(request));
  EXPECT_TRUE(seen);
}

TEST_F(MainWindowTest, OptionTipsShowWhileAnotherWindowIsActive) {
  ProgrammerDialog& d = open();
  QWidget other;
  other.resize(100, 100);
  other.show();
  other.activateWindow();
  // Qt normally shows tool tips only in the active window, so the other window must really be
  // active before the pointer moves.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  ASSERT_FALSE(d.isActiveWindow());
  auto* box = ctl<QCheckBox>(1026);
  ASSERT_FALSE(box->toolTip().isEmpty());
  QTest::mouseMove(box, QPoint(box->width() / 2, box->height() / 2));
  // A tip appears after a delay with the pointer at rest, hence the wait.
  EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 3000));
  EXPECT_EQ(QToolTip::text(), box->toolTip());
  // Tool tips are shared by the whole application; hiding it keeps it out of the next test.
  QToolTip::hideText();
}

// Qt reads the patterns from the parentheses at the end of each entry, parted by blanks, with ;;
// between entries. A caption that already ends in its patterns is not given them twice, while
// (read me) is no pattern list, so (*.txt) is added after it.
TEST(FileDialogFilter, EachPatternListStandsOnceAndSeparatedByBlanks) {
  FileDialog dialog;
  dialog.filters = {{"Support Format(*.bin;*.hex;*.zpf)", "*.bin;*.hex;*.zpf"},
                    {"Hex Format(*.hex)", "*.hex"},
                    {"Notes (read me)", "*.txt"},
                    {"Anything", "*.*"}};
  EXPECT_EQ(tolvar::qt::qtFilter(dialog).toStdString(),
            "Support Format(*.bin *.hex *.zpf);;Hex Format(*.hex);;Notes (read me) (*.txt);;Anything (*.*)");
}

}  // namespace
}  // namespace tolvar::programmer::qt
