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
#include <filesystem>
#include <fstream>

#include "platform/module.h"
#include "platform/qt/window_class.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "programmer/ui/device_events.h"
#include "programmer/ui/dialog_fonts.h"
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
  static bool fonts = (loadDialogFonts(), true);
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
    sim = std::make_unique<brisa::testing::SimRun>(c);
    dialog = std::make_unique<ProgrammerDialog>(ui, *settings, libraries().driver.get());
    link = std::make_unique<AdapterLink>(*dialog, libraries().driver.get(), clock);
    dialog->initialize({});
    link->start();
    dialog->show();
  }

  fs::path dir;
  ScriptedUi ui;
  VirtualClock clock;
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
  EXPECT_TRUE(asked);
  ASSERT_FALSE(ui.boxes.empty());
  EXPECT_EQ(ui.boxes.back().box.text, "Update Programmer ok !");
  auto t = sim->server->inspect([](const brisa::sim::Adapter& a) { return a.target(); });
  EXPECT_EQ(t.offlineCode, std::vector<uint8_t>(300, 0x5A));
  ASSERT_GE(t.offlineHeader.size(), 63u);
  EXPECT_EQ(t.offlineHeader[61] | t.offlineHeader[62] << 8, 500);
}

}  // namespace
}  // namespace tolvar::programmer::qt
