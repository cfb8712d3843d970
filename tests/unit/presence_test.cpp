// Adapter presence against brisa-sim through the driver library: the start-up
// probe, arrivals and removals by identity, and the hand-over to the firmware
// check and its prompt.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hexedit/model/hex_model.h"
#include "platform/clock.h"
#include "platform/module.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "programmer/ui/adapter_presence.h"
#include "programmer/ui/firmware_check.h"
#include "programmer/link/firmware_prompt.h"
#include "tests/unit/sim_fixture.h"
#include "text/no_case.h"

namespace tolvar::programmer {
namespace {

namespace fs = std::filesystem;

// Device paths reach the program in differing case, as the two spellings in the first cases show,
// so the comparison ignores it. A path that ends before the pattern does must not match, even if
// all its characters agree.
TEST(PresencePath, PrefixesCompareIgnoringCaseOverTheWholePattern) {
  struct Case {
    const char* path;
    std::string_view prefix;
    bool match;
  };
  const std::vector<Case> cases = {
      {"\\\\?\\HID#Vid_f5a1&Pid_0325#sim0#{4d1e55b2}", kPathAp, true},
      {"\\\\?\\hid#VID_F5A1&PID_0325#7&1", kPathAp, true},
      {"\\\\?\\HID#Vid_f5a1&Pid_0326#sim0", kPathAp, false},
      {"\\\\?\\HID#Vid_f5a1&Pid_0325", kPathAp, false},  // shorter than the pattern
      {"\\\\?\\HID#Vid_f5a1&Pid_0fff#x", kPathBlank, true},
      {"\\\\?\\HID#Vid_f5a1&Pid_030B#x", kPathLoader, true},
      {"\\\\?\\HID#Vid_f5a2&Pid_0331#x", kPathAltAp, false},
  };
  for (const Case& c : cases) EXPECT_EQ(startsWithNoCase(c.path, c.prefix), c.match) << c.path;
}

// Records what pane 1046 showed at each refresh.
struct PaneView : ProgrammerView {
  // Must be set before the view is attached to the programmer, since refresh() follows it without
  // a check.
  Programmer* p = nullptr;
  std::vector<std::string> shown;
  // Copies the text at each call, so a message that is overwritten before the tested call returns
  // can still be checked.
  void refresh() override { shown.push_back(p->panes[kIdPanePath]); }
};

// Wires a real AdapterPresence and driver library to a simulated adapter, with scripted UI and
// prompt and a virtual clock. The programmer and the presence object are declared after what they
// are given, so they are destroyed before it.
class Presence : public ::testing::Test {
 protected:
  // Loaded once for the suite and kept for its whole run; each test binds its own driver to it.
  static std::unique_ptr<Module> library;
  std::unique_ptr<brisa::testing::SimRun> sim;
  Settings settings{fs::temp_directory_path() / ("tolvar-presence-" + std::to_string(getpid()) + ".ini")};
  ScriptedUi ui;
  hexedit::HexEditModel hex;
  PaneView view;
  VirtualClock clock;
  AdapterDriver driver;
  std::unique_ptr<Programmer> programmer;
  int closes = 0;
  int updatesStarted = 0;
  std::unique_ptr<ScriptedFirmwarePrompt> prompt;
  std::unique_ptr<AdapterPresence> presence;
  std::vector<int> checks;  // modes of every firmware check
  // Whether the adapter was open when each firmware check began, entry for entry with checks.
  std::vector<bool> openAtCheck;

  static void SetUpTestSuite() {
    library = Module::load(fs::path(TOLVAR_BIN_DIR) / libraryFileName("M0Plus_Brisa"));
  }
  void SetUp() override {
    // A failed load surfaces here: a fatal failure in SetUp() skips the test body, so no test runs
    // with an unbound driver.
    ASSERT_TRUE(library) << "driver library not built";
    driver = AdapterDriver::bind(*library);
    programmer = std::make_unique<Programmer>(ui, settings, hex);
    view.p = programmer.get();
    programmer->view = &view;
    programmer->initialize({});
    // The path that the tests expect to see again in the pane once a probe, arrival or removal is
    // done.
    programmer->codeFilePath = "/work/app.hex";
    FirmwarePromptHost host;
    host.startUpdate = [this](std::shared_ptr<FirmwarePromptWindow>) { ++updatesStarted; };
    host.closeMainWindow = [this] { ++closes; };
    prompt = std::make_unique<ScriptedFirmwarePrompt>(host);
    // Stands between presence and the real checkFirmware(): it notes the mode and whether the
    // adapter is open, then runs the check with the virtual clock and the scripted prompt.
    presence = std::make_unique<AdapterPresence>(*programmer, driver, [this](int mode) {
      checks.push_back(mode);
      openAtCheck.push_back(driver.handle() != 0);
      // The prompt is looked up through the fixture at each call, so a test may replace it and the
      // next check uses the new one.
      FirmwareCheckServices s{&driver, &clock, [this](int m) { prompt->show(m); }};
      return checkFirmware(*programmer, s, mode);
    });
  }
  void TearDown() override {
    // The driver lets go of the adapter while the simulator behind it still exists.
    driver.disconnect();
    sim.reset();
  }
  // By default gives the normal adapter with the expected firmware. The new run is built before an
  // old one is destroyed, so a test that starts several has to reset sim in between.
  void startSim(uint16_t identity = 0x0325, uint8_t firmwareMajor = brisa::kFirmwareMajor) {
    brisa::sim::Config c;
    c.identity = identity;
    c.firmwareMajor = firmwareMajor;
    sim = std::make_unique<brisa::testing::SimRun>(c);
  }
};
std::unique_ptr<Module> Presence::library;

TEST_F(Presence, ArrivalOfTheNormalAdapterChecksItsFirmwareAndClosesIt) {
  startSim();
  brisa::testing::EventLog log;
  uint32_t error = 0;
  // The watcher only fills the log; the test hands the events to presence itself, in order, which
  // keeps the outcome independent of when they arrive.
  auto watcher = startSimDeviceWatcher(sim->server->socketPath(), log.callback(), &error);
  ASSERT_TRUE(watcher) << error;
  sim->server->unplug();
  sim->server->plug();
  auto events = log.waitFor(2);
  // Fatal, because the lines below index both events.
  ASSERT_EQ(events.size(), 2u);
  ASSERT_EQ(events[1].kind, DeviceEvent::Kind::Arrival);

  presence->onRemoval(events[0].path);
  presence->onArrival(events[1].path);
  // Mode 0 is the check for the normal adapter; the adapter is opened before it and closed after
  // it. As the firmware matches, no prompt appears.
  EXPECT_EQ(checks, std::vector<int>{0});
  EXPECT_EQ(openAtCheck, std::vector<bool>{true});
  EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>{500});  // "Detect if Brisa is exist..."
  EXPECT_NE(std::find(view.shown.begin(), view.shown.end(), "Detect if Brisa is exist..."), view.shown.end());
  EXPECT_TRUE(prompt->modes.empty());
  EXPECT_EQ(driver.handle(), 0u);
  EXPECT_EQ(programmer->panes[kIdPanePath], "/work/app.hex");
  EXPECT_EQ(programmer->loaderMode, 0);
}

TEST_F(Presence, ArrivalsByIdentity) {
  struct Case {
    const char* name;
    uint16_t identity;
    uint8_t major;
    int updateRunning;
    std::vector<int> checks;
    std::vector<int> prompts;
    int loaderMode;
  };
  // A running update suppresses the check for the normal adapter but not for 0x0331. Identities
  // 0x0331 and 0x0FFF are checked in mode 1 and switch loaderMode on; the loader's arrival during
  // an update triggers no check.
  const std::vector<Case> cases = {
      {"normal, firmware differs", 0x0325, uint8_t(brisa::kFirmwareMajor + 1), 0, {0}, {0}, 0},
      {"normal while an update runs", 0x0325, brisa::kFirmwareMajor, 1, {}, {}, 0},
      {"0x0331", 0x0331, brisa::kFirmwareMajor, 0, {1}, {1}, 1},
      {"0x0331 while an update runs", 0x0331, brisa::kFirmwareMajor, 1, {1}, {1}, 1},
      {"0x0FFF", 0x0FFF, brisa::kFirmwareMajor, 0, {1}, {1}, 1},
      {"loader", 0x030B, brisa::kFirmwareMajor, 1, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startSim(c.identity, c.major);
    // Waits until the simulated adapter is visible, since onArrival() is called directly and not
    // by a device event.
    ASSERT_TRUE(sim->waitFor(c.identity));
    // All cases share one fixture, so whatever a previous case left must be reset before the
    // arrival.
    checks.clear();
    prompt->modes.clear();
    programmer->loaderMode = 0;
    programmer->panes[kIdPanePath] = "";
    closes = 0;
    presence->updateRunning = c.updateRunning;
    presence->onArrival(sim->server->devicePath());
    EXPECT_EQ(checks, c.checks);
    EXPECT_EQ(prompt->modes, c.prompts);
    EXPECT_EQ(programmer->loaderMode, c.loaderMode);
    EXPECT_EQ(closes, c.prompts == std::vector<int>{1} ? 1 : 0);  // Cancel in loader mode ends the program
    // The pane was blanked above, so the path shows that onArrival() put it back, even where no
    // check ran.
    EXPECT_EQ(programmer->panes[kIdPanePath], "/work/app.hex");
    driver.disconnect();
    sim.reset();
  }
}

TEST_F(Presence, RemovalRestoresThePathAndEndsTheUpdateWaitOnlyForTheLoader) {
  // The event a running update waits on; presence signals it when the loader disappears.
  Event* event = presence->newUpdateEvent();
  programmer->panes[kIdPanePath] = "";
  presence->onRemoval("\\\\?\\HID#Vid_f5a1&Pid_030b#sim0");
  EXPECT_FALSE(event->isSet());  // no update runs
  EXPECT_EQ(programmer->panes[kIdPanePath], "/work/app.hex");

  presence->updateRunning = 1;
  // With an update running, the normal adapter's removal must not end the wait. The loader's
  // removal below does, although its path is spelled in upper case.
  presence->onRemoval("\\\\?\\HID#Vid_f5a1&Pid_0325#sim0");
  EXPECT_FALSE(event->isSet());
  presence->onRemoval("\\\\?\\HID#VID_F5A1&PID_030B#sim0");
  EXPECT_TRUE(event->isSet());

  // With an empty code file path and a device of another vendor id, the pane keeps its text
  // instead of being blanked.
  programmer->codeFilePath.clear();
  programmer->panes[kIdPanePath] = "kept";
  presence->onRemoval("\\\\?\\HID#Vid_046d&Pid_c52b#x");
  EXPECT_EQ(programmer->panes[kIdPanePath], "kept");
}

TEST_F(Presence, StartupProbe) {
  struct Case {
    const char* name;
    bool plugged;
    uint16_t identity;
    int loaderModeBefore;
    std::vector<int> checks;
    std::vector<int> prompts;
    int loaderModeAfter;
  };
  // The third case starts with loaderMode already set, which puts a normal adapter through the
  // mode 1 check; the blank adapter reaches the same result by its identity alone.
  const std::vector<Case> cases = {
      {"no adapter", false, 0x0325, 0, {}, {}, 0},
      {"normal adapter, matching firmware", true, 0x0325, 0, {0}, {}, 0},
      {"one-argument start", true, 0x0325, 1, {1}, {1}, 1},
      {"blank adapter", true, 0x0FFF, 0, {1}, {1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startSim(c.identity);
    if (!c.plugged) {
      sim->server->unplug();
      // The probe must not start while the adapter is still listed, or the case would find one.
      ASSERT_TRUE(sim->waitFor(0, false));
    }
    checks.clear();
    prompt->modes.clear();
    programmer->loaderMode = c.loaderModeBefore;
    programmer->panes[kIdPanePath] = "old";
    view.shown.clear();
    presence->startupProbe();
    EXPECT_EQ(checks, c.checks);
    EXPECT_EQ(prompt->modes, c.prompts);
    EXPECT_EQ(programmer->loaderMode, c.loaderModeAfter);
    // Cleared while it probes, then the code file's path again.
    ASSERT_FALSE(view.shown.empty());
    // The pane held "old", so an empty first entry shows that it is cleared before the first
    // refresh.
    EXPECT_EQ(view.shown.front(), "");
    EXPECT_EQ(programmer->panes[kIdPanePath], "/work/app.hex");
    EXPECT_EQ(driver.handle(), 0u);  // closed in every case
    // Finding no adapter at start-up is not an error and raises no box.
    EXPECT_TRUE(ui.boxes.empty());
    sim.reset();
  }
}

TEST_F(Presence, PromptOkStartsTheUpdateAndAFailedRegistrationIsReported) {
  startSim(0x0FFF);
  // Scripts OK as the answer: the prompt then starts the update and leaves the main window open,
  // unlike Cancel in mode 1.
  prompt->answerOk(true);
  presence->onArrival(sim->server->devicePath());
  EXPECT_EQ(updatesStarted, 1);
  EXPECT_EQ(closes, 0);

  // An update started from the probe's prompt keeps the adapter open for
  // the worker: the probe does not close it under it.
  prompt->answerOk(true);
  FirmwarePromptHost host;
  // Marks the update as running from inside the prompt, so the probe sees the flag when it decides
  // whether to close the adapter.
  host.startUpdate = [this](std::shared_ptr<FirmwarePromptWindow>) { presence->updateRunning = 1; };
  prompt = std::make_unique<ScriptedFirmwarePrompt>(host);
  prompt->answerOk(true);
  presence->startupProbe();
  EXPECT_EQ(presence->updateRunning, 1);
  EXPECT_NE(driver.handle(), 0u);
  presence->updateRunning = 0;

  presence->registered(false);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].box.text, "Error for RegisterDeviceNotification");
  EXPECT_EQ(ui.boxes[0].box.caption, "Zentrio Tolvar Programmer");
  EXPECT_EQ(ui.boxes[0].box.icon, Icon::Warning);
  EXPECT_FALSE(presence->deviceNotification);
  // A successful registration sets the flag and adds no second box.
  presence->registered(true);
  EXPECT_EQ(ui.boxes.size(), 1u);
  EXPECT_TRUE(presence->deviceNotification);
  EXPECT_EQ(presence->restartWaitMs, 20000u);
}

// Each tick shows the message with the current dot count and then raises the count. Counts 0 to 10
// are shown before it restarts, and the title is visible on even counts, which is why the last two
// ticks both show it: 10 is followed by 0.
TEST(PromptAnimationSteps, DotsBlinkFramesWrapAndTheCountCarriesOver) {
  PromptAnimation a;
  std::vector<std::string> messages;
  std::vector<bool> titles;
  std::vector<int> frames;
  for (int i = 0; i < 12; ++i) {
    auto s = a.tick("wait");
    messages.push_back(s.message);
    titles.push_back(s.titleShown);
    frames.push_back(a.frame);
  }
  EXPECT_EQ(messages[0], "wait");
  EXPECT_EQ(messages[3], "wait...");
  EXPECT_EQ(messages[10], "wait..........");
  EXPECT_EQ(messages[11], "wait");  // past 10 the count went back to 0
  EXPECT_EQ(titles, (std::vector<bool>{true, false, true, false, true, false, true, false, true, false, true, true}));
  EXPECT_EQ(frames, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4}));
  a.downloadEnded();
  // Frames run from 1 to 8, so leaving the frame at 8 makes the next tick show frame 1.
  EXPECT_EQ(a.frame, 8);
  EXPECT_EQ(a.dots, 1);  // the next prompt goes on from here
}

}  // namespace
}  // namespace tolvar::programmer
