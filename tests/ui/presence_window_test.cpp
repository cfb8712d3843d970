// The main window's adapter link against brisa-sim: the start-up probe of a
// loader-identity adapter brings up the prompt whose Cancel ends the program,
// an arrival of the normal adapter runs the firmware check on the window's
// thread, and Update Programmer goes through dialog 168 to the adapter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <unistd.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <filesystem>
#include <fstream>

#include "platform/adapter_lock.h"
#include "platform/hid_backend.h"
#include "platform/module.h"
#include "platform/qt/window_class.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "common/firmware_update.h"
#include "programmer/link/adapter_firmware_update.h"
#include "programmer/ui/adapter_link.h"
#include "platform/qt/dialog_fonts.h"
#include "programmer/ui/firmware_prompt_dialog.h"
#include "programmer/ui/offline_mode_dialog.h"
#include "programmer/ui/programmer_dialog.h"
#include "tests/ui/program_libraries.h"
#include "tests/unit/sim_fixture.h"
#include "tests/ui/screenshot.h"

namespace tolvar::programmer::qt {
namespace {

namespace fs = std::filesystem;

using Libraries = ::tolvar::test::ProgramLibraries;
Libraries& libraries() {
  static int argc = 1;
  static char name[] = "presence_window_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
  static bool fonts = (::tolvar::qt::loadDialogFonts(), true);
  (void)fonts;
  // Kept loaded to the end of the process, like the program's own libraries.
  return ::tolvar::test::programLibraries();
}

// Runs f on the next modal window that opens.
void onNextModal(std::function<void(QWidget*)> f) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, f] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      f(modal);
    }
  });
  timer->start();
}

class PresenceWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(libraries().hexEdit && libraries().driver);
    dir = fs::temp_directory_path() / ("tolvar-presence-ui-" + std::to_string(getpid()));
    fs::create_directories(dir);
    settings = std::make_unique<Settings>(dir / "Tolvar_Programmer.ini");
  }
  void TearDown() override {
    link.reset();
    dialog.reset();
    sim.reset();
  }
  void open(uint16_t identity) {
    brisa::sim::Config c;
    c.identity = identity;
    open(c);
  }
  void open(const brisa::sim::Config& c, const CommandLine& commandLine = {}) {
    sim = std::make_unique<brisa::testing::SimRun>(c);
    dialog = std::make_unique<ProgrammerDialog>(ui, *settings, libraries().driver.get());
    link = std::make_unique<AdapterLink>(*dialog, libraries().driver.get(), clock);
    dialog->initialize(commandLine);
    link->start();
    dialog->show();
  }
  // The adapter's firmware version as the simulator holds it.
  uint16_t firmware() {
    return sim->server->inspect(
        [](const brisa::sim::Adapter& a) { return uint16_t(a.firmwareMajor() << 8 | a.firmwareMinor()); });
  }
  std::vector<std::string> boxTexts() const {
    std::vector<std::string> t;
    for (auto& b : ui.boxes) t.push_back(b.box.text);
    return t;
  }

  fs::path dir;
  ScriptedUi ui;
  brisa::testing::PacedClock clock;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<brisa::testing::SimRun> sim;
  std::unique_ptr<ProgrammerDialog> dialog;
  std::unique_ptr<AdapterLink> link;
};

TEST_F(PresenceWindow, LoaderIdentityAtStartPromptsAndCancelEndsTheProgram) {
  bool prompted = false;
  onNextModal([&](QWidget* w) {
    auto* prompt = dynamic_cast<FirmwarePromptDialog*>(w);
    prompted = prompt != nullptr;
    if (prompt) {
      ::tolvar::test::saveScreenshot(*prompt, "presence_window_prompt.png");
      QTest::mouseClick(prompt->control(kIdPromptCancel), Qt::LeftButton);
    } else {
      w->close();
    }
  });
  open(0x0FFF);
  EXPECT_TRUE(link->presence().deviceNotification);
  QTRY_VERIFY_WITH_TIMEOUT(prompted, 3000);
  EXPECT_EQ(dialog->programmer().loaderMode, 1);
  QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 2000);
}

TEST_F(PresenceWindow, ArrivalOfTheNormalAdapterRunsTheCheckOnTheWindowsThread) {
  open(0x0325);
  QTRY_VERIFY_WITH_TIMEOUT(clock.sleeps().size() == 1, 3000);  // the start-up probe's check
  dialog->programmer().codeFilePath = "/work/app.hex";
  sim->server->unplug();
  sim->server->plug();
  QTRY_VERIFY_WITH_TIMEOUT(clock.sleeps().size() == 2, 3000);  // the arrival's check: 500 ms
  EXPECT_EQ(clock.sleeps().back(), 500u);
  QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(dialog->programmer().panes[kIdPanePath]), QString("/work/app.hex"),
                            2000);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(PresenceWindow, UpdateProgrammerAsksThroughDialog168AndStoresTheJob) {
  open(0x0325);
  QTRY_VERIFY_WITH_TIMEOUT(clock.sleeps().size() == 1, 3000);
  fs::path code = dir / "app.bin";
  std::ofstream(code, std::ios::binary) << std::string(300, '\x5A');
  ASSERT_EQ(dialog->programmer().loadFile(code.string(), false), 0);

  bool asked = false;
  onNextModal([&](QWidget* w) {
    auto* d = dynamic_cast<OfflineModeDialog*>(w);
    asked = d != nullptr;
    if (!d) {
      w->close();
      return;
    }
    d->as<QLineEdit>(kIdMaxCounter)->setText("500");
    QTest::mouseClick(d->control(kIdOfflineOk), Qt::LeftButton);
  });
  dialog->programmer().onButton(kIdUpdateProgrammer);
  QTRY_VERIFY_WITH_TIMEOUT(!link->operationRunning(), 5000);
  EXPECT_TRUE(asked);
  ASSERT_FALSE(ui.boxes.empty());
  EXPECT_EQ(ui.boxes.back().box.text, "Update Programmer ok !");
  auto t = sim->server->inspect([](const brisa::sim::Adapter& a) { return a.target(); });
  EXPECT_EQ(t.offlineCode, std::vector<uint8_t>(300, 0x5A));
  ASSERT_GE(t.offlineHeader.size(), 63u);
  EXPECT_EQ(t.offlineHeader[61] | t.offlineHeader[62] << 8, 500);
}

// Answers the next firmware prompt with OK and notes the loader mode it was
// shown in. The prompt closes itself when the download has ended; a prompt
// whose download never started keeps animating, and is closed with Escape
// once the update has ended (the user's way).
void answerPromptWithOk(ProgrammerDialog& dialog, const AdapterLink& link, std::vector<int>* loaderModes) {
  onNextModal([&dialog, &link, loaderModes](QWidget* w) {
    auto* prompt = dynamic_cast<FirmwarePromptDialog*>(w);
    if (!prompt) {
      w->close();
      return;
    }
    loaderModes->push_back(dialog.programmer().loaderMode);
    QTest::mouseClick(prompt->control(kIdPromptOk), Qt::LeftButton);
    auto* escape = new QTimer(prompt);
    escape->setInterval(20);
    QObject::connect(escape, &QTimer::timeout, [escape, prompt, &link] {
      if (const_cast<AdapterLink&>(link).presence().updateRunning.load() != 0) return;
      escape->stop();
      QTest::keyClick(prompt, Qt::Key_Escape);
    });
    escape->start();
  });
}

// An adapter in its loader state, or a normal one when the program started
// with one argument, is updated from the loader-mode prompt and comes back in
// its application with the library's firmware.
TEST_F(PresenceWindow, LoaderModePromptUpdatesTheAdapterFromEachIdentity) {
  struct Case {
    const char* name;
    uint16_t identity;
    bool oneArgument;
  } cases[] = {
      {"normal adapter, one argument", fwu::kPidAp, true},
      {"0x0331", fwu::kPidApAlt, false},
      {"0x0FFF", fwu::kPidLoaderAlt, false},
      // Left in ISP mode by an update that did not finish: nothing else in
      // the window can bring it back.
      {"ISP mode 0x030B", fwu::kPidIsp, false},
      {"ISP mode 0x0332", fwu::kPidIspAlt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    ui.boxes.clear();
    std::vector<int> loaderModes;
    brisa::sim::Config config;
    config.identity = c.identity;
    config.firmwareMinor = brisa::kFirmwareMinor + 1;
    CommandLine line;
    line.loaderMode = c.oneArgument;
    open(config, line);
    answerPromptWithOk(*dialog, *link, &loaderModes);
    QTRY_VERIFY_WITH_TIMEOUT(!ui.boxes.empty(), 10000);
    EXPECT_EQ(loaderModes, std::vector<int>{1});
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Brisa is upgraded !"});
    EXPECT_EQ(ui.boxes[0].box.caption, "Pass !");
    // The operation's end is handled just after its box.
    EXPECT_TRUE(QTest::qWaitFor([&] { return link->presence().updateRunning.load() == 0; }, 2000));
    EXPECT_EQ(dialog->programmer().loaderMode, 0);
    EXPECT_EQ(link->presence().updateRunning.load(), 0);
    EXPECT_EQ(sim->server->productId(), fwu::kPidAp);
    EXPECT_EQ(firmware(), brisa::kFirmwareMajor << 8 | brisa::kFirmwareMinor);
    EXPECT_TRUE(sim->log.empty()) << sim->log.front();
  }
}

// Update Target on an adapter that another program holds says so, naming it,
// and touches nothing. (The other program is a forked copy of this one.)
#ifndef _WIN32
TEST_F(PresenceWindow, UpdateTargetOnAnAdapterAnotherProgramHoldsSaysItIsBusy) {
  open(fwu::kPidAp);
  QTRY_VERIFY_WITH_TIMEOUT(clock.sleeps().size() == 1, 3000);  // the start-up probe's check
  HidDeviceInfo adapter;
  adapter.location = sim->server->socketPath();
  int held[2], release[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t other = fork();
  if (other == 0) {  // the other program
    uint32_t error = 0;
    auto lock = AdapterLock::acquire(adapter, &error);
    char c = lock ? 'y' : 'n';
    (void)!write(held[1], &c, 1);
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(held[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  fs::path code = dir / "app.bin";
  std::ofstream(code, std::ios::binary) << std::string(1024, '\x33');
  Programmer& p = dialog->programmer();
  ASSERT_EQ(p.loadFile(code.string(), false), 0);
  p.onButton(kIdUpdateTarget);
  QTRY_VERIFY_WITH_TIMEOUT(!ui.boxes.empty() && !link->operationRunning(), 5000);
  (void)!write(release[1], "x", 1);
  int status = 0;
  waitpid(other, &status, 0);
  for (int fd : {held[0], held[1], release[0], release[1]}) close(fd);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].box.text,
            "The adapter at " + sim->server->socketPath() + " is busy: another program is using it.");
  EXPECT_EQ(sim->server->inspect([](const brisa::sim::Adapter& a) { return a.target().flash[0]; }), 0xFF);
}
#endif

// Each end of the worker reaches the user as its own box and ends the update
// (the running flag is cleared). The prompt of the start-up check (another
// firmware) is answered with OK.
TEST_F(PresenceWindow, EachEndOfTheFirmwareUpdateIsReportedAndEndsIt) {
  struct Case {
    const char* fault;
    std::string box;
    uint16_t pidAfter;
  } cases[] = {
      {nullptr, "Brisa is upgraded !", fwu::kPidAp},
      {"9:refuse", kLoaderRefusedText, fwu::kPidAp},
      {"9:silent", kNoLoaderText, fwu::kPidAp},
      {"data:drop:64", kDownloadFailedText, fwu::kPidIsp},
      {"reset:refuse", "Brisa reset to AP fail !", fwu::kPidIsp},
      {"reset:silent", fwu::kNotBackText, fwu::kPidIsp},
  };
  clock.setRealWaitCap(std::chrono::milliseconds(50));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    TearDown();
    ui.boxes.clear();
    std::vector<int> loaderModes;
    brisa::sim::Config config;
    config.firmwareMinor = brisa::kFirmwareMinor + 1;
    if (c.fault) config.faults.push_back(*brisa::sim::parseFault(c.fault, nullptr));
    open(config);
    answerPromptWithOk(*dialog, *link, &loaderModes);
    QTRY_VERIFY_WITH_TIMEOUT(!ui.boxes.empty(), 10000);
    EXPECT_EQ(loaderModes, std::vector<int>{0});
    EXPECT_EQ(boxTexts(), std::vector<std::string>{c.box});
    EXPECT_EQ(ui.boxes[0].box.icon, c.fault ? Icon::Error : Icon::Information);
    // The flag clears as the operation's end is handled, just after its box.
    EXPECT_TRUE(QTest::qWaitFor([&] { return link->presence().updateRunning.load() == 0; }, 2000));
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(sim->server->present() && sim->server->productId() == c.pidAfter, 2000);
  }
}

// Closing the window while a block streams stops the transfer at its next
// report: the adapter is closed, nothing more is written and no result box
// follows.
TEST_F(PresenceWindow, ClosingTheWindowDuringAnOperationStopsIt) {
  // The link start is answered late, so the window closes while the
  // operation runs on its thread.
  brisa::sim::Config config;
  config.identity = fwu::kPidAp;
  std::string error;
  config.faults.push_back(*brisa::sim::parseFault("37:slow:300", &error));
  open(config);
  QTRY_VERIFY_WITH_TIMEOUT(clock.sleeps().size() == 1, 3000);  // the start-up probe's check
  fs::path code = dir / "app.bin";
  std::ofstream(code, std::ios::binary) << std::string(16 * 1024, '\x33');
  Programmer& p = dialog->programmer();
  ASSERT_EQ(p.loadFile(code.string(), false), 0);
  ASSERT_GT(p.currentPart.capacity, 16u * 1024);
  QTimer::singleShot(0, dialog.get(), [this] { dialog->close(); });
  p.onButton(kIdUpdateTarget);
  QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 5000);
  EXPECT_FALSE(link->operationRunning());
  EXPECT_TRUE(ui.boxes.empty()) << ui.boxes.front().box.text;
  EXPECT_EQ(p.operationBusy, 0);
  EXPECT_EQ(link->driver.handle(), 0u);
  auto t = sim->server->inspect([](const brisa::sim::Adapter& a) { return a.target(); });
  // Cancelled before the erase: nothing was written.
  EXPECT_NE(t.flash[0], 0x33);
  EXPECT_NE(t.flash[16 * 1024 - 1], 0x33);
  EXPECT_TRUE(t.optionBytes.empty());
}

// Update Target runs off the window's thread: while it runs, the controls
// that would change its inputs are disabled, and they come back after.
TEST_F(PresenceWindow, TheControlsThatFeedAnOperationAreDisabledWhileItRuns) {
  open(fwu::kPidAp);
  QTRY_VERIFY_WITH_TIMEOUT(clock.sleeps().size() == 1, 3000);  // the start-up probe's check
  fs::path code = dir / "app.bin";
  std::ofstream(code, std::ios::binary) << std::string(8 * 1024, '\x42');
  Programmer& p = dialog->programmer();
  ASSERT_EQ(p.loadFile(code.string(), false), 0);
  std::vector<int> feeding = {kIdSeriesList, kIdPartList, kIdLoadFile, kIdSaveZpf, kIdUpdateTarget, kIdUpdateProgrammer};
  for (int i = 0; i < kOptionBoxCount; ++i)
    if (p.options[size_t(i)].enabled) feeding.push_back(kIdFirstOption + i);
  ASSERT_GT(feeding.size(), 6u) << "the part has option boxes";
  for (int id : feeding) EXPECT_TRUE(dialog->control(id)->isEnabled()) << id;

  p.onButton(kIdUpdateTarget);
  EXPECT_TRUE(link->operationRunning());
  for (int id : feeding) EXPECT_FALSE(dialog->control(id)->isEnabled()) << id;
  EXPECT_TRUE(dialog->control(kIdExit)->isEnabled());  // closing cancels it
  ::tolvar::test::saveScreenshot(*dialog, "presence_window_operation_running.png");
  // A second click while it runs does nothing.
  p.onButton(kIdUpdateTarget);

  QTRY_VERIFY_WITH_TIMEOUT(!link->operationRunning(), 5000);
  for (int id : feeding) EXPECT_TRUE(dialog->control(id)->isEnabled()) << id;
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Update Target ok !"});
  auto t = sim->server->inspect([](const brisa::sim::Adapter& a) { return a.target(); });
  EXPECT_EQ(t.flash[0], 0x42);
  EXPECT_EQ(t.flash[8 * 1024 - 1], 0x42);
}

// The firmware update runs on the operation's thread as the other
// operations do: while it runs the controls that feed an operation are
// disabled, also after the prompt was closed with Escape, and an Update
// Target click then starts nothing and leaves the update's connection alone.
TEST_F(PresenceWindow, WhileTheFirmwareUpdateRunsNothingThatFeedsItCanChange) {
  // The adapter takes the restart but stays in its loader: the update then
  // looks for its return for a while before it ends.
  brisa::sim::Config config;
  config.firmwareMinor = brisa::kFirmwareMinor + 1;
  config.faults.push_back(*brisa::sim::parseFault("reset:silent", nullptr));
  open(config);
  fs::path code = dir / "app.bin";
  std::ofstream(code, std::ios::binary) << std::string(1024, '\x42');
  Programmer& p = dialog->programmer();
  ASSERT_EQ(p.loadFile(code.string(), false), 0);
  std::vector<int> feeding = {kIdSeriesList, kIdPartList, kIdLoadFile, kIdSaveZpf, kIdUpdateTarget, kIdUpdateProgrammer};
  for (int i = 0; i < kOptionBoxCount; ++i)
    if (p.options[size_t(i)].enabled) feeding.push_back(kIdFirstOption + i);

  bool escaped = false;
  onNextModal([&](QWidget* w) {
    auto* prompt = dynamic_cast<FirmwarePromptDialog*>(w);
    ASSERT_NE(prompt, nullptr);
    QTest::mouseClick(prompt->control(kIdPromptOk), Qt::LeftButton);
    QTest::keyClick(prompt, Qt::Key_Escape);
    escaped = true;
  });
  QTRY_VERIFY_WITH_TIMEOUT(escaped, 5000);
  QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, 2000);
  QTRY_VERIFY_WITH_TIMEOUT(link->operationRunning(), 2000);
  for (int id : feeding) EXPECT_FALSE(dialog->control(id)->isEnabled()) << id;
  EXPECT_TRUE(dialog->as<QLineEdit>(kIdIwdgEdit)->isReadOnly());
  p.onButton(kIdUpdateTarget);  // starts nothing

  QTRY_VERIFY_WITH_TIMEOUT(!link->operationRunning(), 10000);
  // The update went on to its restart: the download passed its check, the
  // click broke nothing.
  EXPECT_EQ(boxTexts(), std::vector<std::string>{fwu::kNotBackText});
  EXPECT_EQ(sim->server->productId(), fwu::kPidIsp);
  EXPECT_EQ(p.operationBusy, 0);
  EXPECT_EQ(link->presence().updateRunning.load(), 0);
  for (int id : feeding) EXPECT_TRUE(dialog->control(id)->isEnabled()) << id;
  EXPECT_FALSE(dialog->as<QLineEdit>(kIdIwdgEdit)->isReadOnly());
}

}  // namespace
}  // namespace tolvar::programmer::qt
