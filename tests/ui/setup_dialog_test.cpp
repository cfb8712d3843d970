// The setup dialog for real under the offscreen platform: its layout and
// texts, the keys it swallows, Browse, Install and Uninstall through clicks,
// the stand-in for the system menu, and the firmware-update button against
// brisa-sim on a virtual clock.
#include "setup/ui/setup_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QtTest/QtTest>
#include <gtest/gtest.h>

#include "platform/device_watcher.h"
#include "platform/qt/dialog_fonts.h"
#include "sim/sim_server.h"
#include "tests/sim_transport.h"
#include "../unit/setup_fixtures.h"
#include "tests/ui/screenshot.h"

namespace tolvar::setup {
namespace {

using namespace testing;

// Creates the one QApplication of the test process on the first call and returns the same one
// afterwards. No widget may be built before it exists, so DialogBench calls this ahead of the
// dialog.
QApplication& app() {
  // QApplication keeps a reference to argc and the argv pointer for its whole life, so all three
  // are static rather than locals of the first call.
  static int argc = 1;
  static char name[] = "setup_dialog_test";
  static char* argv[] = {name, nullptr};
  // Kept alive past the static destructors: Qt's own statics go first.
  static QApplication* a = new QApplication(argc, argv);
  // A static initializer run once, after the application exists; the comma expression drops the
  // loader's result and yields true.
  static bool fonts = (::tolvar::qt::loadDialogFonts(), true);
  (void)fonts;
  return *a;
}

struct DialogBench {
  ScriptedUi ui;
  RecordingShell shell;
  VirtualClock clock;
  std::unique_ptr<CTolvarSetupDlg> dialog;

  explicit DialogBench(const fs::path& ownFolder, FirmwareUpdatePorts fw = {}, std::function<void()> check = {}) {
    app();
    SetupDialogPorts ports;
    ports.ui = &ui;
    ports.shell = &shell;
    ports.ownFolder = ownFolder;
    ports.version = Version{{1, 4, 2, 7}};
    ports.firmware = std::move(fw);
    ports.checkUpdate = std::move(check);
    dialog = std::make_unique<CTolvarSetupDlg>(std::move(ports));
    dialog->show();
    // Geometry checks and mouse clicks need a window that is really up, so the constructor does
    // not return before it is exposed or the wait has failed the test.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  }
  QPushButton* button(int id) { return dialog->as<QPushButton>(id); }
  QLineEdit* edit() { return dialog->as<QLineEdit>(kIdMdkFolder); }
  // A real mouse event rather than a direct call of the slot: a disabled button ignores it, as it
  // would for a user.
  void click(int id) { QTest::mouseClick(button(id), Qt::LeftButton); }
};

TEST(SetupDialog, StartsWithItsTextsVersionAndInstallDisabled) {
  MdkPrefix mdk("dlg-start");
  DialogBench b(mdk.own);
  CTolvarSetupDlg& d = *b.dialog;
  EXPECT_EQ(d.windowTitle(), "Setup zentrio Brisa and DFP for Keil MDK");
  EXPECT_EQ(d.as<QLabel>(kIdIntro)->text().toStdString(), kIntroText);
  EXPECT_EQ(b.button(kIdFirmware)->text(), "Update Brisa Firmware for CM0+");
  EXPECT_FALSE(b.button(kIdInstall)->isEnabled());
  EXPECT_FALSE(b.button(kIdUninstall)->isEnabled());
  EXPECT_TRUE(b.button(kIdBrowse)->isEnabled() && b.button(kIdExit)->isEnabled() && b.button(kIdFirmware)->isEnabled());
  EXPECT_EQ(d.statusText(0), "");
  EXPECT_EQ(d.statusText(1), "v1.4.2.7");
  EXPECT_GE(d.statusBar()->height(), 24);
  // bottom() is top + height - 1, so in a dialog 300 high the bar must end at 299, flush with the
  // lower edge.
  EXPECT_EQ(d.statusBar()->geometry().bottom(), d.height() - 1);
  // The left pane takes the dialog's width less 100: 400 in a dialog 500 wide.
  EXPECT_EQ(d.statusBar()->findChild<QLabel*>("pane103")->width(), d.width() - 100);
  EXPECT_FALSE(d.as<QLabel>(kIdBanner)->pixmap().isNull());
  EXPECT_FALSE(d.windowIcon().isNull());
  ::tolvar::test::saveScreenshot(d, "setup_dialog.png");
}

TEST(SetupDialog, EnterAndEscapeDoNothingWhereverTheFocusIs) {
  MdkPrefix mdk("dlg-keys");
  DialogBench b(mdk.own);
  b.ui.answerFile(mdk.mdk.string());
  // Browse comes first so that Install is enabled; on a disabled button the keys would prove
  // nothing.
  b.click(kIdBrowse);
  for (QWidget* target : {static_cast<QWidget*>(b.edit()), static_cast<QWidget*>(b.button(kIdInstall)),
                          static_cast<QWidget*>(b.dialog.get())}) {
    target->setFocus();
    for (auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) QTest::keyClick(target, key);
  }
  QApplication::processEvents();
  EXPECT_TRUE(b.dialog->isVisible());
  // 0 is also what a rejected QDialog returns, so this alone would not notice Escape; the
  // visibility check above does.
  EXPECT_EQ(b.dialog->result(), 0);
  EXPECT_TRUE(b.ui.boxes.empty());
  EXPECT_EQ(b.shell.opened.size(), 0u);  // Install was not pressed
}

TEST(SetupDialog, BrowseCancelFailureAndAFolderWithAndWithoutToolsIni) {
  MdkPrefix mdk("dlg-browse");
  DialogBench b(mdk.own);
  b.ui.answerFile(mdk.mdk.string());
  b.click(kIdBrowse);
  EXPECT_EQ(b.ui.fileDialogs.back().title, "Choose a folder where Keil MDK is installed");
  EXPECT_EQ(b.edit()->text().toStdString(), mdk.mdk.string());
  EXPECT_EQ(b.dialog->integration().toolsIniPath, mdk.mdk.string() + "/Tools.ini");
  EXPECT_TRUE(b.button(kIdInstall)->isEnabled());
  EXPECT_FALSE(b.button(kIdUninstall)->isEnabled());
  EXPECT_EQ(b.button(kIdInstall)->text(), "&Install");

  // Cancel: everything stays but status pane 0.
  b.dialog->statusBar()->findChild<QLabel*>("pane103")->setText("busy");
  // nullopt is a cancelled dialog, whereas the empty string further down is an accepted one that
  // gives no path. Only the second brings up a box.
  b.ui.answerFile(std::nullopt);
  b.click(kIdBrowse);
  EXPECT_EQ(b.dialog->statusText(0), "");
  EXPECT_EQ(b.edit()->text().toStdString(), mdk.mdk.string());
  EXPECT_TRUE(b.button(kIdInstall)->isEnabled());

  // A folder without the file: buttons off, edit and path cleared, one box.
  b.ui.answerFile(mdk.own.string());
  b.click(kIdBrowse);
  EXPECT_FALSE(b.button(kIdInstall)->isEnabled());
  EXPECT_EQ(b.edit()->text(), "");
  EXPECT_EQ(b.dialog->integration().toolsIniPath, "");
  // Exactly one box also proves that the cancelled Browse before it showed none.
  ASSERT_EQ(b.ui.boxes.size(), 1u);
  EXPECT_EQ(b.ui.boxes[0].box.text,
            "Error code = 0x0002\nThe file cannot be found.\nCan't find \"Tools.ini\" in this path !");

  // A path that cannot be obtained.
  b.edit()->setText("typed");
  b.ui.answerFile(std::string());
  b.click(kIdBrowse);
  ASSERT_EQ(b.ui.boxes.size(), 2u);
  EXPECT_EQ(b.ui.boxes[1].box.text, "Fail to get directory !");
  EXPECT_EQ(b.ui.boxes[1].box.caption, "Setup zentrio Brisa and DFP for Keil MDK");
  EXPECT_EQ(b.ui.boxes[1].box.icon, Icon::Error);
  EXPECT_EQ(b.edit()->text(), "");

  // The root: a doubled separator, used as it is.
  b.ui.answerFile("/");
  b.click(kIdBrowse);
  // "/" plus "/Tools.ini" gives "//Tools.ini". The test counts on the root having no such file, so
  // the third box is the one for a missing file.
  EXPECT_EQ(b.ui.boxes.size(), 3u);
}

TEST(SetupDialog, InstallAndUninstallClicksSetTheButtonsAndTheEditOnlyMovesUv4) {
  MdkPrefix mdk("dlg-install");
  DialogBench b(mdk.own);
  b.ui.answerFile(mdk.mdk.string());
  b.click(kIdBrowse);
  // Typed after Browse: the Tools menu looks for UV4 there; TOOLS.INI stays.
  b.edit()->setText(QString::fromStdString((mdk.root / "elsewhere").string()));
  b.click(kIdInstall);
  EXPECT_TRUE(b.ui.boxes.empty());
  EXPECT_EQ(b.button(kIdInstall)->text(), "&Reinstall");
  EXPECT_TRUE(b.button(kIdUninstall)->isEnabled());
  // The driver is entered in the file found by Browse, although the edit now names another folder.
  EXPECT_NE(readText(mdk.toolsIni()).find("M0Plus_Brisa.dll"), std::string::npos);
  // The Tools menu entry follows the edit instead, and with no UV4 under "elsewhere" nothing is
  // registered.
  EXPECT_EQ(readText(mdk.prefix / "user.reg").find("Mtx0"), std::string::npos);
  EXPECT_EQ(b.shell.opened.size(), 2u);

  b.click(kIdUninstall);
  EXPECT_EQ(b.button(kIdInstall)->text(), "&Install");
  EXPECT_FALSE(b.button(kIdUninstall)->isEnabled());
  // Uninstall needs no new Browse: it works on the path kept since the first one, and the buttons
  // return to their state before Install.
  EXPECT_EQ(readText(mdk.toolsIni()).find("M0Plus_Brisa.dll"), std::string::npos);
}

TEST(SetupDialog, SystemMenuOffersCheckUpdateAndTheAboutBox) {
  MdkPrefix mdk("dlg-menu");
  int checks = 0;
  // The hook holds a reference to checks, which is therefore declared before the bench and
  // outlives the dialog.
  DialogBench b(mdk.own, {}, [&checks] { ++checks; });
  QMenu* menu = b.dialog->systemMenu();
  QStringList texts;
  for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QString("-") : a->text());
  EXPECT_EQ(texts, (QStringList{"Minimize", "Close", "-", "Check update", "&About TolvarSetup..."}));
  // The separator counts as an action, so "Check update" has index 3 and the About entry index 4.
  menu->actions()[3]->trigger();
  EXPECT_EQ(checks, 1);
  // 0x0403 without its low four bits is 0x0400.
  b.dialog->onSysCommand(0x0403);  // the low four bits are not part of the command
  EXPECT_EQ(checks, 2);

  QString aboutName;
  // Queued before the About entry is triggered, because that call blocks in the box's own event
  // loop; the timer fires inside that loop. Set up afterwards, it would never run.
  QTimer::singleShot(0, [&] {
    auto* about = dynamic_cast<qt::TemplateDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(about, nullptr);
    aboutName = about->as<QLabel>(1085)->text();
    ::tolvar::test::saveScreenshot(*about, "setup_about.png");
    // Closing the box ends the modal loop and lets trigger() return, so aboutName is filled in by
    // the time it is checked.
    QTest::mouseClick(about->as<QPushButton>(1), Qt::LeftButton);
  });
  menu->actions()[4]->trigger();
  EXPECT_EQ(aboutName, "TolvarSetup, Version 1.4.2.7");

  // Without a check hook the command does nothing.
  DialogBench plain(mdk.own);
  // The hook here is an empty std::function, and calling one throws; the command has to test for
  // it first.
  plain.dialog->onSysCommand(kSysCommandCheckUpdate);
  EXPECT_TRUE(plain.ui.boxes.empty());
}

// ---- Firmware update against the simulator -------------------------------

struct FirmwareBench {
  MdkPrefix mdk{"dlg-fw"};
  // The process id in the name keeps test programs running side by side off each other's socket.
  std::string socket =
      tolvar::test::simListenEndpoint((fs::temp_directory_path() / ("tolvar-setup-fw-" + std::to_string(getpid()))).string());
  std::unique_ptr<brisa::sim::SimServer> sim;
  std::unique_ptr<HidBackend> backend;
  VirtualClock clock;
  std::unique_ptr<DialogBench> bench;
  std::vector<int> bar;
  int watchersStarted = 0;

  explicit FirmwareBench(std::vector<std::string> faults = {}, uint16_t identity = 0x0325) {
    brisa::sim::Config config;
    config.identity = identity;
    config.rejoinMs = 20;
    for (const auto& f : faults) {
      std::string error;
      // value() throws on a fault that does not parse, so a misspelt one stops the test instead of
      // running without the fault.
      config.faults.push_back(brisa::sim::parseFault(f, &error).value());
    }
    sim = std::make_unique<brisa::sim::SimServer>(config);
    sim->setLog([](const std::string&) {});
    EXPECT_EQ(sim->start(socket), 0u);
    // Read back from the running server, since the backend and the watcher below both connect to
    // this name.
    socket = sim->socketPath();
    backend = simHidBackend(socket);
    clock.setRealWaitCap(std::chrono::milliseconds(300));
    FirmwareUpdatePorts fw;
    // Backend and clock are handed over as plain pointers, so both must outlive the dialog. The
    // update runs on this clock, not on the one inside DialogBench.
    fw.backend = backend.get();
    fw.clock = &clock;
    fw.library = fs::path(TOLVAR_BIN_DIR) / libraryFileName("M0Plus_Brisa");
    fw.startWatcher = [this](DeviceEventCallback cb, uint32_t* error) {
      // Counts the starts, which lets a test tell whether a second click began another update.
      ++watchersStarted;
      return startSimDeviceWatcher(socket, std::move(cb), error);
    };
    bench = std::make_unique<DialogBench>(mdk.own, fw);
    // valueChanged fires only when the value differs from the last, so bar holds no two equal
    // neighbours.
    QObject::connect(bench->dialog->as<QProgressBar>(kIdProgress), &QProgressBar::valueChanged,
                     [this](int v) { bar.push_back(v); });
  }
  // The order matters: the update finishes while simulator and backend still exist, then the
  // dialog goes while bar and the watcher lambda's bench are alive, and the server stops last.
  ~FirmwareBench() {
    bench->dialog->firmware().waitIdle(std::chrono::seconds(20));
    bench.reset();
    sim->stop();
  }
  // Clicks the button and waits for the outcome box.
  ScriptedUi::Shown run() {
    bench->click(kIdFirmware);
    // The click marks the update as busy before it returns, so this needs no waiting.
    EXPECT_TRUE(bench->dialog->firmware().busy());
    // qWait runs the event loop, which the box needs in order to appear. The limit is 4000 rounds
    // of 5 ms, about 20 seconds of real time.
    for (int i = 0; i < 4000 && bench->ui.boxes.empty(); ++i) QTest::qWait(5);
    EXPECT_TRUE(bench->dialog->firmware().waitIdle(std::chrono::seconds(10)));
    // A little more event handling, so that a wrongly shown second box would be there for the
    // count below.
    QTest::qWait(20);
    EXPECT_EQ(bench->ui.boxes.size(), 1u);
    return bench->ui.boxes.empty() ? ScriptedUi::Shown{} : bench->ui.boxes[0];
  }
};

TEST(SetupDialogFirmware, UpdateMovesTheBarInStepsOfFiveAndEndsPassed) {
  FirmwareBench f;
  auto shown = f.run();
  EXPECT_EQ(shown.box.text, "Brisa is upgraded !");
  EXPECT_EQ(shown.box.caption, "Pass !");
  EXPECT_EQ(shown.box.icon, Icon::Information);
  EXPECT_TRUE(shown.box.owned);
  // Guards the iterator work below, which needs a filled list.
  ASSERT_GE(f.bar.size(), 3u);
  auto top = std::max_element(f.bar.begin(), f.bar.end());
  EXPECT_EQ(*top, 100);
  // Checks each step up to the first peak only: 5, 10, 100 passes with steps of 5 and 90. The fall
  // back to 0 afterwards is left out and checked on its own.
  for (auto it = f.bar.begin() + 1; it <= top; ++it) EXPECT_GE(*it - *(it - 1), 5) << *it;
  EXPECT_EQ(f.bar.back(), 0);
  EXPECT_FALSE(f.bench->dialog->firmware().busy());
  EXPECT_EQ(f.bench->dialog->firmware().state().notifyRegistered.load(), 0);
  // The image is released at the end and not kept until the next update.
  EXPECT_EQ(f.bench->dialog->firmware().state().FirmwareImage.size(), 0u);
  EXPECT_EQ(f.sim->productId(), 0x0325);
  EXPECT_EQ(f.sim->watchers(), 0u);  // notifications only during an update
}

TEST(SetupDialogFirmware, EachFailureHasItsBox) {
  struct Case {
    std::vector<std::string> faults;
    uint16_t identity;
    bool unplugged;
    const char* text;
  } cases[] = {
      {{}, 0x0325, true, "Brisa reset to ISP fail !"},
      {{"start:refuse"}, 0x0325, false, "Brisa is upgraded fail!"},
      {{"reset:refuse", "reset-b:refuse", "reset-c:refuse"}, 0x030B, false, "Brisa reset to AP fail !"},
  };
  for (const auto& c : cases) {
    // A new simulator and dialog for each case, so no fault or box carries over.
    FirmwareBench f(c.faults, c.identity);
    // Pulled out before the click, so the update finds no adapter from its first step.
    if (c.unplugged) f.sim->unplug();
    auto shown = f.run();
    EXPECT_EQ(shown.box.text, c.text);
    EXPECT_EQ(shown.box.caption, "Error !");
    EXPECT_EQ(shown.box.icon, Icon::Error);
    EXPECT_EQ(f.bench->dialog->as<QProgressBar>(kIdProgress)->value(), 0) << c.text;
    // With no adapter nothing is awaited: the box comes at once.
    if (c.unplugged) {
      // Measured on the virtual clock: 0 means that no timed wait was entered at all.
      EXPECT_EQ(f.clock.elapsedMs(), 0u);
    }
  }
}

// A wait is not a full, silent bar: it says what it waits for and how many
// seconds are left, and the text goes when the wait ends.
TEST(SetupDialogFirmware, TheBarTellsWhatTheUpdateWaitsFor) {
  // The restart is accepted, but the adapter never leaves its loader: the
  // update waits for its removal, then for its return.
  FirmwareBench f({"reset:silent"}, 0x0325);
  QProgressBar* bar = f.bench->dialog->progressBar();
  std::vector<std::string> texts;
  // Owned by the dialog, so it needs no delete.
  auto* sample = new QTimer(f.bench->dialog.get());
  QObject::connect(sample, &QTimer::timeout, [&] {
    // Polled while run() spins the event loop. A hidden text counts as empty and repeats are
    // skipped, so texts lists each change of the countdown once.
    const std::string t = bar->isTextVisible() ? bar->text().toStdString() : "";
    if (!t.empty() && (texts.empty() || texts.back() != t)) texts.push_back(t);
  });
  sample->start(2);
  auto shown = f.run();
  // The timer belongs to a dialog that outlives texts, which its lambda writes to, so it must be
  // stopped before the test ends.
  sample->stop();
  EXPECT_EQ(shown.box.text, fwu::kNotBackText);
  EXPECT_NE(std::find(texts.begin(), texts.end(), std::string(fwu::kWaitRestartText) + ": 30 s"), texts.end())
      << ::testing::PrintToString(texts);
  EXPECT_FALSE(bar->isTextVisible());

  // Shown directly: the seconds left, then nothing.
  f.bench->dialog->showWaiting("Waiting for Brisa", 5000);
  EXPECT_TRUE(bar->isTextVisible());
  // 5000 ms are shown as 5 whole seconds.
  EXPECT_EQ(bar->text(), "Waiting for Brisa: 5 s");
  // An empty text is the signal that the wait is over, and hides the text again.
  f.bench->dialog->showWaiting("", 0);
  EXPECT_FALSE(bar->isTextVisible());
}

TEST(SetupDialogFirmware, ASecondClickWhileBusyAndAMissingLibraryDoNothing) {
  FirmwareBench f({}, 0x0325);
  f.bench->click(kIdFirmware);
  f.bench->click(kIdFirmware);
  // The first update is still running at the second click, which must be dropped and not queued.
  EXPECT_EQ(f.watchersStarted, 1);
  f.bench->dialog->firmware().waitIdle(std::chrono::seconds(10));
  for (int i = 0; i < 400 && f.bench->ui.boxes.empty(); ++i) QTest::qWait(5);
  EXPECT_EQ(f.bench->ui.boxes.size(), 1u);

  FirmwareUpdatePorts none;
  // A path in the test's own folder where no library lies; backend and clock are valid, so the
  // library is what holds the update back.
  none.library = f.mdk.root / "libM0Plus_Brisa.so";
  none.backend = f.backend.get();
  none.clock = &f.clock;
  DialogBench b(f.mdk.own, none);
  // Called directly for its return value: false says that no update was started.
  EXPECT_FALSE(b.dialog->firmware().clicked());
  EXPECT_FALSE(b.dialog->firmware().busy());
  // Gives a box queued for the event loop the time to show before the list is checked.
  QTest::qWait(20);
  EXPECT_TRUE(b.ui.boxes.empty());
}

}  // namespace
}  // namespace tolvar::setup
