// Update Target and the firmware check through the real driver library
// against the simulated adapter and target, on a virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/errors.h"
#include "hexedit/model/hex_model.h"
#include "platform/clock.h"
#include "platform/module.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "programmer/link/adapter_driver.h"
#include "platform/device_watcher.h"
#include "programmer/ui/firmware_check.h"
#include "programmer/link/adapter_firmware_update.h"
#include "programmer/ui/update_target.h"
#include "sim/sim_server.h"
#include "tests/unit/exchange_sim_support.h"
#include "tests/unit/sim_fixture.h"

namespace tolvar::programmer {
namespace {

using testing_sim::fault;

namespace fs = std::filesystem;

using brisa::testing::PacedClock;

// Counts repaints, so a test can tell that the operation refreshed the window without there being
// one.
struct CountingView : ProgrammerView {
  int repaints = 0;
  void repaint() override { ++repaints; }
};

class UpdateTargetTest : public ::testing::Test {
 protected:
  // Together with the process id this keeps the directories of tests running side by side apart.
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string socket = testing_sim::privateSocket("tolvar-ut-");
  fs::path dir = fs::temp_directory_path() / ("tolvar-ut-dir-" + std::to_string(getpid()) + "-" + name);
  std::unique_ptr<brisa::sim::SimServer> sim;
  // The library has to outlive driver, which is bound to its entry points, and so is declared
  // first.
  std::unique_ptr<Module> library;
  AdapterDriver driver;
  PacedClock clock;
  ScriptedUi ui;
  std::unique_ptr<Settings> settings;
  hexedit::HexEditModel hexView;
  CountingView window;
  std::unique_ptr<Programmer> p;
  std::vector<int> prompts;
  FirmwareCheckServices checkServices;
  UpdateTargetServices services;

  void SetUp() override {
    uint32_t error = 0;
    library = Module::load(fs::path(TOLVAR_BIN_DIR) / libraryFileName("M0Plus_Brisa"), &error);
    ASSERT_TRUE(library) << error;
    // The driver is bound here but not connected. updateTarget opens and closes the adapter
    // itself; tests that call a lower layer connect on their own.
    driver = AdapterDriver::bind(*library);
    fs::create_directories(dir);
    settings = std::make_unique<Settings>(dir / "Tolvar_Programmer.ini");
    p = std::make_unique<Programmer>(ui, *settings, hexView);
    p->view = &window;
    p->initialize({});
    // The same index that start() gives the simulated target, so the part check passes unless a
    // fault is set for it.
    p->currentPart.partIndex = 43;
    p->currentPart.capacity = 4096;
    p->currentPart.name = "ZR32K1A";
    p->currentPart.optionByteCount = 4;
    // No file is read from this path. It is the text that updateTarget puts back into the path
    // pane when it ends.
    p->codeFilePath = "/work/code.hex";
    // Prompts are only recorded by mode, for the firmware check as well as for updateTarget, so no
    // test stops at a dialog.
    checkServices = {&driver, &clock, [this](int mode) { prompts.push_back(mode); }};
    services.driver = &driver;
    services.clock = &clock;
    services.showPrompt = [this](int mode) { prompts.push_back(mode); };
  }

  void start(brisa::sim::Config config = {}) {
    // Set after the caller's configuration has been taken, so a value given there for these two
    // fields has no effect.
    config.partIndex = 43;
    config.rejoinMs = 20;
    sim = std::make_unique<brisa::sim::SimServer>(config);
    sim->setLog([](const std::string&) {});
    ASSERT_EQ(sim->start(socket), 0u);
    // Keeps the name the server really listens on, for the library through the variable below and
    // for a later start() in the same test.
    socket = sim->socketPath();
    setenv("BRISA_SIM_SOCKET", socket.c_str(), 1);
  }

  void TearDown() override {
    driver.disconnect();
    if (sim) {
      // front() is evaluated only if the expectation fails, and then the list has an entry.
      EXPECT_TRUE(sim->complaints().empty()) << sim->complaints().front();
      sim->stop();
    }
    unsetenv("BRISA_SIM_SOCKET");
    fs::remove_all(dir);
  }

  void loadCode(const std::vector<uint8_t>& code) {
    // The model takes its data the way a window message does: the address travels in the first
    // integer parameter and the length in the second.
    hexView.send(kHexSetData, reinterpret_cast<uintptr_t>(code.data()), intptr_t(code.size()));
  }
  std::vector<std::string> boxTexts() const {
    std::vector<std::string> t;
    for (auto& b : ui.boxes) t.push_back(b.box.text);
    return t;
  }
  brisa::sim::TargetState target() {
    // The lambda returns by value, so the caller gets a copy of the target state that later
    // commands do not change.
    return sim->inspect([](const brisa::sim::Adapter& a) { return a.target(); });
  }
};

TEST_F(UpdateTargetTest, ProgramsVerifiesAndWritesOptions) {
  start();
  std::vector<uint8_t> code(300);
  for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t(i * 3);
  loadCode(code);
  EXPECT_TRUE(updateTarget(*p, services));
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Update Target ok !"});
  EXPECT_EQ(ui.boxes[0].box.caption, "Pass !");
  EXPECT_EQ(ui.boxes[0].box.icon, Icon::Information);
  auto t = target();
  EXPECT_TRUE(std::equal(code.begin(), code.end(), t.flash.begin()));
  // The first byte after the code still reads as erased, so programming stopped at the 300 bytes
  // of the code.
  EXPECT_EQ(t.flash[300], 0xFF);
  // Only the first four option bytes count, as many as optionByteCount says in SetUp.
  EXPECT_EQ(t.optionBytes,
            std::vector<uint8_t>(p->currentPart.optionBytes.begin(), p->currentPart.optionBytes.begin() + 4));
  EXPECT_FALSE(t.linkOpen);  // command 4 ended the link
  EXPECT_EQ(p->currentPart.codeSize, 300u);
  // The busy flag is released and the adapter closed at the end; a flag left set would turn away
  // the next run.
  EXPECT_EQ(p->operationBusy, 0);
  EXPECT_EQ(driver.handle(), 0u);
  EXPECT_EQ(p->panes[kIdPanePath], "/work/code.hex");
  EXPECT_GE(window.repaints, 1);
  // The firmware check waited its half second first.
  EXPECT_EQ(clock.sleeps().front(), kDetectWaitMs);
}

TEST_F(UpdateTargetTest, EmptyCodeStillLinksErasesAndWritesOptions) {
  brisa::sim::Config config;
  start(config);
  // No code was loaded, so the hex view is empty. This is a pass and not an error: the option
  // bytes are written all the same.
  EXPECT_TRUE(updateTarget(*p, services));
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Update Target ok !"});
  EXPECT_EQ(target().optionBytes.size(), 4u);
}

TEST_F(UpdateTargetTest, EndsWithTheirMessages) {
  // One row is one run against a fresh simulator with the given faults, together with everything
  // the run should leave behind. The name is more than a label, because the check of box ownership
  // below reads its first word.
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    uint16_t mv;
    size_t capacity;
    std::vector<std::string> boxes;
    bool leftOpen;  // adapter-reported errors of steps 4 and 5 leave it open
    // Where it ended and what the adapter answered there (a status code, or
    // none when no valid report came).
    TargetStep step;
    uint8_t command;
    std::optional<uint16_t> status;
    uint32_t error = 0;  // when no valid report came: why (0: not looked at)
  } cases[] = {
      {"link code 2 inside 2.0-3.6 V", {"37:status:2"}, 3300, 4096, {}, true, TargetStep::LinkStart, 37, 2},
      {"link code 2 at 1900 mV", {"37:status:2"}, 1900, 4096, {"DUT's voltage is out of range !"}, true,
       TargetStep::LinkStart, 37, 2},
      {"link code 3", {"37:status:3"}, 3300, 4096, {"DUT is no response!"}, true, TargetStep::LinkStart, 37, 3},
      {"link code 9", {"37:status:9"}, 3300, 4096, {"Can't handle the error code!"}, true, TargetStep::LinkStart, 37, 9},
      {"link token echo differs", {"37:token"}, 3300, 4096, {}, false, TargetStep::LinkStart, 37, std::nullopt,
       kErrorInvalidData},
      {"link silent", {"37:silent"}, 3300, 4096, {}, false, TargetStep::LinkStart, 37, std::nullopt,
       kErrorWaitTimeout},
      {"wrong part", {"35:status:5"}, 3300, 4096, {"Target is not \"ZR32K1A\" !"}, true, TargetStep::PartCheck, 35, 5},
      {"part code 2", {"35:status:2"}, 3300, 4096, {}, true, TargetStep::PartCheck, 35, 2},
      {"part code 4", {"35:status:4"}, 3300, 4096, {}, true, TargetStep::PartCheck, 35, 4},
      {"erase fails", {"13:status:7"}, 3300, 4096, {"Erase Chip Fail!"}, false, TargetStep::Erase, 13, 7},
      {"erase silent", {"13:silent"}, 3300, 4096, {}, false, TargetStep::Erase, 13, std::nullopt, kErrorWaitTimeout},
      {"erase token echo differs", {"13:token"}, 3300, 4096, {}, false, TargetStep::Erase, 13, std::nullopt,
       kErrorInvalidData},
      {"program checksum", {"25:status:1"}, 3300, 4096, {"Checksum is not match !", "Update Target failed !"}, false,
       TargetStep::Program, 25, 1},
      {"program code 4", {"25:status:4"}, 3300, 4096, {"Update Target failed !"}, false, TargetStep::Program, 25, 4},
      // A read-back that does not deliver the code leaves the target
      // unverified: failed, and the option bytes are not written.
      {"read-back unanswered", {"30:silent"}, 3300, 4096, {"Update Target failed !\n" + std::string(kReadBackFailedText)},
       false, TargetStep::ReadBack, 30, std::nullopt},
      {"read-back refused", {"30:refuse"}, 3300, 4096, {"Update Target failed !\n" + std::string(kReadBackFailedText)},
       false, TargetStep::ReadBack, 30, std::nullopt},
      {"read-back differs", {"30:status:7"}, 3300, 4096, {"Checksum failed !"}, false, TargetStep::Compare, 30,
       std::nullopt},
      {"code beyond capacity: compare fails", {}, 3300, 100, {"Checksum failed !"}, false, TargetStep::Compare, 30,
       std::nullopt},
      {"options fail", {"26:status:4"}, 3300, 4096, {"Update Target failed !"}, false, TargetStep::OptionBytes, 26, 4},
  };
  // 200 bytes fit the usual capacity of 4096; the row with a capacity of 100 makes the same code
  // too long.
  std::vector<uint8_t> code(200, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brisa::sim::Config config;
    config.voltageMv = c.mv;
    for (auto& f : c.faults) config.faults.push_back(fault(f));
    // Some rows leave the adapter open on purpose, so the connection is closed before its server
    // goes away and the next one starts.
    if (sim) {
      driver.disconnect();
      sim->stop();
    }
    start(config);
    // Boxes and beeps pile up in the scripted window over the whole test, while each row is
    // compared with its own only.
    ui.boxes.clear();
    ui.beeps.clear();
    p->currentPart.capacity = uint32_t(c.capacity);
    loadCode(code);
    UpdateTargetResult result = updateTarget(*p, services);
    EXPECT_FALSE(result.passed());
    EXPECT_EQ(result.step, c.step);
    EXPECT_EQ(result.command, c.command);
    EXPECT_EQ(result.status, c.status);
    // Compare is left out because it fails on the content that was read back: no adapter status
    // belongs to it, and no error code has to.
    if (!result.status && c.step != TargetStep::Compare) {
      EXPECT_NE(result.error, 0u) << "no valid answer is told by its error code";
    }
    if (c.error) {
      EXPECT_EQ(result.error, c.error) << errorMessage(result.error);
    }
    EXPECT_EQ(boxTexts(), c.boxes);
    if (c.step == TargetStep::ReadBack) {
      // The option bytes come after the comparison, so a failed read-back has to leave them
      // unwritten.
      EXPECT_TRUE(target().optionBytes.empty());
      EXPECT_FALSE(target().linkOpen);  // command 4 ended the link
    }
    EXPECT_EQ(p->operationBusy, 0);
    // A handle other than zero means the adapter is still open. That holds for the rows where the
    // adapter itself reported an error at link start or part check, but not where no valid answer
    // came.
    EXPECT_EQ(driver.handle() != 0, c.leftOpen);
    for (auto& b : ui.boxes) {
      // Looks only at the boxes for errors told by the adapter, which carry no icon. Whether a box
      // should have an owner is read from the case name: rfind(prefix, 0) == 0 is true only for
      // names that begin with "link" or "part". A new or renamed row has to keep to this.
      if (b.box.caption == "Error occured !") {
        EXPECT_EQ(b.box.icon, Icon::None);
        // Link and part-check boxes belong to the window, the others have no owner.
        EXPECT_EQ(b.box.owned, std::string(c.name).rfind("link", 0) == 0 || std::string(c.name).rfind("part", 0) == 0);
      }
    }
    // A failed comparison is the one ending checked for its sound as well.
    if (c.boxes == std::vector<std::string>{"Checksum failed !"}) {
      EXPECT_EQ(ui.beeps, std::vector<Sound>{Sound::Question});
    }
  }
}

TEST_F(UpdateTargetTest, BusyAbsentAndFirmwareMismatch) {
  start();
  // With the flag set the call has to return before it opens the adapter or shows a box.
  p->operationBusy = 1;
  EXPECT_FALSE(updateTarget(*p, services));
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(driver.handle(), 0u);
  p->operationBusy = 0;

  sim->unplug();
  EXPECT_FALSE(updateTarget(*p, services));
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Brisa is not exist !"});
  EXPECT_EQ(ui.boxes[0].box.caption, "Error !");
  EXPECT_EQ(p->operationBusy, 0);
  // The unplugged simulator is stopped before start() puts a new one in its place on the same
  // name.
  sim->stop();

  brisa::sim::Config config;
  // One minor version off is enough for a mismatch. The run then ends with the prompt of mode 0 in
  // place of a message box, and the path pane and the adapter are left as after any other ending.
  config.firmwareMinor = brisa::kFirmwareMinor + 1;
  start(config);
  ui.boxes.clear();
  EXPECT_FALSE(updateTarget(*p, services));
  EXPECT_EQ(prompts, std::vector<int>{0});
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(p->panes[kIdPanePath], "/work/code.hex");
  EXPECT_EQ(driver.handle(), 0u);
}

TEST_F(UpdateTargetTest, FirmwareCheckDisablesUpdateProgrammerWithoutOfflineCapability) {
  brisa::sim::Config config;
  config.offline = false;
  start(config);
  // checkFirmware is called directly here and works on the open connection that updateTarget would
  // otherwise have made.
  ASSERT_EQ(driver.connect(0, 0, 1), 0);
  EXPECT_TRUE(p->isEnabled(kIdUpdateProgrammer));
  // The missing capability does not fail the check; it only disables the menu command.
  EXPECT_TRUE(checkFirmware(*p, checkServices, 0));
  EXPECT_FALSE(p->isEnabled(kIdUpdateProgrammer));
  EXPECT_EQ(p->panes[kIdPanePath], "");
  // The detect wait is the only time the check spends, to the millisecond.
  EXPECT_EQ(clock.elapsedMs(), kDetectWaitMs);
  EXPECT_TRUE(prompts.empty());

  // Another mode opens the loader identity and shows the prompt in it.
  EXPECT_FALSE(checkFirmware(*p, checkServices, 1));
  EXPECT_EQ(prompts, std::vector<int>{1});
}

}  // namespace
}  // namespace tolvar::programmer

namespace tolvar::programmer {
namespace {

// The programmer's firmware update as a core operation: its events and its
// result, without a window.
class FirmwareUpdateTest : public UpdateTargetTest {
 protected:
  Event updateEvent{true, false};
  std::atomic<int> updateRunning{0};
  std::unique_ptr<DeviceWatcher> watcher;
  testing_sim::RecordingSink sink;
  CancelToken cancel;
  // Kept as a member because the job holds a pointer to it, and because tests compare the progress
  // with its size after update() has returned.
  std::optional<fwu::FirmwareImage> image;

  // Runs one update to its end in the calling thread. The image is read anew from the library each
  // time. The first argument picks loader mode; the second tells the job whether updateEvent will
  // be set when the loader leaves, which needs a running watch().
  fwu::FirmwareUpdateResult update(bool loaderMode, bool notification) {
    image = fwu::FirmwareImage::fromModule(*library);
    FirmwareUpdateJob job;
    job.image = &*image;
    job.loaderMode = loaderMode;
    job.updateEvent = &updateEvent;
    job.deviceNotification = notification;
    job.updateRunning = &updateRunning;
    OperationPorts ports;
    ports.driver = &driver;
    ports.clock = &clock;
    ports.sink = &sink;
    ports.cancel = &cancel;
    ports.text = [this](int id) { return p->text(uint16_t(id)); };
    return runAdapterFirmwareUpdate(job, ports);
  }
  void watch() {
    // The main window sets the event when the loader device leaves.
    watcher = startSimDeviceWatcher(socket, [this](const DeviceEvent& e) {
      // Going into the loader removes a device too, namely the normal identity. Only the removal
      // of the loader's product id may set the event, or the update would take its own first step
      // for the restart.
      if (e.kind == DeviceEvent::Kind::Removal && e.productId == fwu::kPidIsp) updateEvent.set();
    });
    ASSERT_TRUE(watcher);
    clock.setRealWaitCap(std::chrono::milliseconds(500));
  }
  // A fresh simulator for the next case, watched, with no events yet.
  void restart(const brisa::sim::Config& config) {
    if (sim) {
      // The watcher goes first, so that nothing from the old simulator's end reaches updateEvent
      // through it.
      watcher.reset();
      driver.disconnect();
      sim->stop();
    }
    start(config);
    // Has to follow start(), which settles the socket name the watcher listens on.
    watch();
    sink.events.clear();
    // An update leaves this flag at 1 when it ends, so without the reset the next one would end as
    // busy. The cancel token likewise stays cancelled until it is reset.
    updateRunning = 0;
    cancel.reset();
  }
  bool backInAp() {
    // Polls in real time, up to 100 times 10 ms or about one second, because usleep does not
    // depend on the test's clock. The device may be absent for a moment while it changes identity.
    for (int i = 0; i < 100 && !(sim->present() && sim->productId() == fwu::kPidAp); ++i) usleep(10000);
    return sim->productId() == fwu::kPidAp;
  }
  uint16_t firmware() {
    for (int i = 0; i < 100 && !sim->present(); ++i) usleep(10000);
    // Packs the version into one number, major in the high byte: 2 and 5 would give 0x0205.
    return sim->inspect([](const brisa::sim::Adapter& a) { return uint16_t(a.firmwareMajor() << 8 | a.firmwareMinor()); });
  }
  size_t secondPauses() {
    // Counts over every sleep the clock has recorded since the test began, so callers take the
    // difference of two counts.
    auto s = clock.sleeps();
    return size_t(std::count(s.begin(), s.end(), kIspConnectPauseMs));
  }
};

using Steps = std::vector<std::string>;

TEST_F(FirmwareUpdateTest, NormalModeUpdateEndsInApWithItsEventsAndResult) {
  brisa::sim::Config config;
  // Starts from a version other than the one in the image, so that reading the image's version
  // afterwards proves the download took effect.
  config.firmwareMinor = brisa::kFirmwareMinor + 1;
  start(config);
  watch();
  ASSERT_EQ(driver.connect(0, 0, 1), 0);
  const fwu::FirmwareUpdateResult result = update(false, true);
  EXPECT_EQ(result.step, fwu::FirmwareStep::Done);
  EXPECT_EQ(result.outcome, Outcome::Passed);
  EXPECT_EQ(result.exitStatus(), 0);
  EXPECT_EQ(result.message, "Brisa is upgraded !");
  EXPECT_EQ(updateRunning.load(), 1);  // the front end clears it once it has shown the end
  EXPECT_TRUE(backInAp());
  EXPECT_EQ(firmware(), brisa::kFirmwareMajor << 8 | brisa::kFirmwareMinor);
  EXPECT_EQ(driver.handle(), 0u);

  EXPECT_EQ(sink.steps(), (Steps{"Started ", "Started loader", "Finished loader", "Started download",
                                 "Finished download", "Started restart", "Finished restart", "Started return",
                                 "Finished return", "Finished "}));
  const OperationEvent& last = sink.events.back();
  EXPECT_EQ(last.text, "Brisa is upgraded !");
  EXPECT_EQ(last.caption, "Pass !");
  EXPECT_EQ(last.message, MessageKind::Pass);
  // What it waited for, with the limits: the loader (60 tries a second
  // apart), the restart (20 s), and the 3 s before the message.
  auto waits = sink.waits();
  EXPECT_EQ(waits.front(), std::string("loader ") + fwu::kWaitLoaderText + " 60000");
  EXPECT_NE(std::find(waits.begin(), waits.end(), std::string("restart ") + fwu::kWaitRestartText + " 20000"),
            waits.end());
  // Step and text are both empty for this wait, so only the two separating spaces stand before the
  // number.
  EXPECT_EQ(waits.back(), "  3000");
  EXPECT_EQ(clock.sleeps().back(), kUpgradedWaitMs);
  // Download progress in bytes of the image, in steps of at least 2 %, to the end.
  auto progress = sink.progress();
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front().done, 0u);
  EXPECT_EQ(progress.back().done, image->size());
  auto percent = [](const OperationEvent& e) { return int(e.done * 100 / e.total); };
  // The last event is left out of the loop, since it reports the end of the image and may come
  // less than 2 percent after the one before.
  for (size_t i = 1; i + 1 < progress.size(); ++i) {
    EXPECT_EQ(progress[i].total, image->size());
    EXPECT_GE(percent(progress[i]) - percent(progress[i - 1]), 2);
  }
}

TEST_F(FirmwareUpdateTest, LoaderIdentityTakesTheOutputFormAndNoNotificationTrustsTheRequest) {
  brisa::sim::Config config;
  config.identity = fwu::kPidLoaderAlt;
  start(config);
  // Opened by its exact ids, because the adapter shows itself as a loader and not under its normal
  // identity.
  ASSERT_EQ(driver.connect(fwu::kVendorId, fwu::kPidLoaderAlt, 0), 0);
  EXPECT_EQ(update(true, false).step, fwu::FirmwareStep::Done);
  // In loader mode the first pause is the settling time of the loader.
  EXPECT_EQ(clock.sleeps().front(), kLoaderSettleMs);
  EXPECT_TRUE(backInAp());
  // Nobody watches the restart: nothing is awaited for it.
  for (const std::string& w : sink.waits()) EXPECT_NE(w.rfind("restart", 0), 0u) << w;
}

// Loader mode (a one-argument start, or the prompt of a loader identity)
// finds the adapter itself when nothing is open, whichever state it is in,
// and an adapter already in its loader is downloaded to at once.
TEST_F(FirmwareUpdateTest, LoaderModeFindsTheAdapterInEachStateAndNoAdapterEndsAtOnce) {
  for (uint16_t identity : {fwu::kPidAp, fwu::kPidApAlt, fwu::kPidLoaderAlt, fwu::kPidIsp}) {
    SCOPED_TRACE(identity);
    brisa::sim::Config config;
    config.identity = identity;
    config.firmwareMinor = brisa::kFirmwareMinor + 1;
    // restart() leaves the driver unconnected, so each run has to find and open the adapter by
    // itself.
    restart(config);
    EXPECT_EQ(update(true, true).outcome, Outcome::Passed);
    EXPECT_TRUE(backInAp());
    EXPECT_EQ(firmware(), brisa::kFirmwareMajor << 8 | brisa::kFirmwareMinor);
    // Entry 0 is the start of the operation, entry 1 its first step. With the adapter already in
    // its loader there is no loader step to go through.
    if (identity == fwu::kPidIsp) EXPECT_EQ(sink.steps()[1], "Started download");
  }
  // No adapter at all: the update says so at once.
  watcher.reset();
  sim->stop();
  // Clearing the pointer also makes TearDown skip the stopped simulator.
  sim.reset();
  sink.events.clear();
  updateRunning = 0;
  size_t sleeps = clock.sleeps().size();
  const fwu::FirmwareUpdateResult none = update(true, false);
  EXPECT_EQ(none.step, fwu::FirmwareStep::Adapter);
  EXPECT_EQ(none.outcome, Outcome::NoAdapter);
  EXPECT_EQ(none.exitStatus(), 3);
  EXPECT_EQ(none.message, "Brisa is not exist !");
  EXPECT_EQ(sink.steps(), (Steps{"Started ", "Failed "}));
  EXPECT_EQ(sink.events.back().text, "Brisa is not exist !");
  // The number of sleeps has not changed: with no adapter the update does not wait for one to
  // appear.
  EXPECT_EQ(clock.sleeps().size(), sleeps);
}

TEST_F(FirmwareUpdateTest, EachFailureEndsAtItsStepWithItsMessage) {
  // Each row names the fault, the step where the run has to stop and the full list of steps up to
  // there. The failed step is followed by a failure with an empty name, which is the operation
  // itself.
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    fwu::FirmwareStep step;
    Outcome outcome;
    std::string message;
    Steps steps;
  } cases[] = {
      {"loader entry refused", {"9:refuse"}, fwu::FirmwareStep::Loader, Outcome::AdapterError, kLoaderRefusedText,
       {"Started ", "Started loader", "Failed loader", "Failed "}},
      {"no loader comes", {"9:silent"}, fwu::FirmwareStep::Loader, Outcome::NoAdapter, kNoLoaderText,
       {"Started ", "Started loader", "Failed loader", "Failed "}},
      {"drop during data", {"data:drop:64"}, fwu::FirmwareStep::Download, Outcome::AdapterError, kDownloadFailedText,
       {"Started ", "Started loader", "Finished loader", "Started download", "Failed download", "Failed "}},
      {"restart refused", {"reset:refuse"}, fwu::FirmwareStep::Restart, Outcome::AdapterError,
       "Brisa reset to AP fail !",
       {"Started ", "Started loader", "Finished loader", "Started download", "Finished download", "Started restart",
        "Failed restart", "Failed "}},
      // Accepted, but the adapter stays in its loader: not upgraded.
      {"restart accepted, no return", {"reset:silent"}, fwu::FirmwareStep::Return, Outcome::AdapterError,
       fwu::kNotBackText,
       {"Started ", "Started loader", "Finished loader", "Started download", "Finished download", "Started restart",
        "Finished restart", "Started return", "Failed return", "Failed "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brisa::sim::Config config;
    for (auto& f : c.faults) config.faults.push_back(fault(f));
    restart(config);
    ASSERT_EQ(driver.connect(0, 0, 1), 0);
    // The clock is shared by all rows, so only the pauses added by this run count. When no loader
    // comes, they have to equal the full number of tries.
    size_t before = secondPauses();
    const fwu::FirmwareUpdateResult result = update(false, true);
    EXPECT_EQ(result.step, c.step);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_NE(result.exitStatus(), 0);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(sink.steps(), c.steps);
    EXPECT_EQ(sink.events.back().text, c.message);
    EXPECT_EQ(sink.events.back().caption, "Error !");
    EXPECT_EQ(sink.events.back().message, MessageKind::Error);
    if (c.step == fwu::FirmwareStep::Loader && c.outcome == Outcome::NoAdapter)
      EXPECT_EQ(secondPauses() - before, kIspConnectTries);
    // A refused loader entry is told apart from a loader that does not come by its outcome, and it
    // names the command that was refused.
    if (c.step == fwu::FirmwareStep::Loader && c.outcome == Outcome::AdapterError)
      EXPECT_EQ(result.command, fwu::kEnterIspCommand);
    // The restart was accepted but not carried out, so the adapter still shows its loader
    // identity.
    if (c.step == fwu::FirmwareStep::Return) EXPECT_EQ(sim->productId(), fwu::kPidIsp);
  }
}

TEST_F(FirmwareUpdateTest, AnUpdateAlreadyRunningEndsAsBusyWithoutTouchingTheAdapter) {
  brisa::sim::Config config;
  config.firmwareMinor = brisa::kFirmwareMinor + 1;
  start(config);
  // Stands for another update in progress. The call has to leave without a single event, not even
  // a start, and without opening the adapter.
  updateRunning = 1;
  const fwu::FirmwareUpdateResult busy = update(false, false);
  EXPECT_EQ(busy.step, fwu::FirmwareStep::Busy);
  EXPECT_EQ(busy.outcome, Outcome::Busy);
  EXPECT_NE(busy.exitStatus(), 0);
  EXPECT_TRUE(sink.events.empty());
  EXPECT_EQ(driver.handle(), 0u);
  // Still the version set above, so nothing was downloaded.
  EXPECT_EQ(firmware(), brisa::kFirmwareMajor << 8 | (brisa::kFirmwareMinor + 1));
}

// A cancel stops the download at its next report (nothing is verified, the
// adapter stays in its loader) and ends a wait for the loader at its next look.
TEST_F(FirmwareUpdateTest, CancelledRunsEndWhereTheyAre) {
  brisa::sim::Config config;
  config.firmwareMinor = brisa::kFirmwareMinor + 1;
  restart(config);
  ASSERT_EQ(driver.connect(0, 0, 1), 0);
  sink.onEach = [this](const OperationEvent& e) {
    // The first progress event reports 0 bytes. Waiting for a larger count places the cancel in
    // the middle of the download, from within the event call itself.
    if (e.kind == EventKind::Progress && e.done > 0) cancel.cancel();
  };
  fwu::FirmwareUpdateResult result = update(false, true);
  EXPECT_EQ(result.step, fwu::FirmwareStep::Download);
  EXPECT_EQ(result.outcome, Outcome::Cancelled);
  EXPECT_EQ(result.message, fwu::kCancelledText);
  EXPECT_EQ(sink.steps(), (Steps{"Started ", "Started loader", "Finished loader", "Started download",
                                 "Failed download", "Failed "}));
  EXPECT_LT(sink.progress().back().done, image->size());
  EXPECT_EQ(sim->productId(), fwu::kPidIsp);
  EXPECT_EQ(firmware(), brisa::kFirmwareMajor << 8 | (brisa::kFirmwareMinor + 1));

  // The configuration keeps its other firmware version and gains a fault that leaves the loader
  // request unanswered, so the run is sure to reach the wait.
  config.faults = {fault("9:silent")};
  restart(config);
  ASSERT_EQ(driver.connect(0, 0, 1), 0);
  // Replaces the handler of the first run; restart() clears the events and the token but not this.
  sink.onEach = [this](const OperationEvent& e) {
    if (e.kind == EventKind::Waiting && e.step == "loader") cancel.cancel();
  };
  size_t before = secondPauses();
  result = update(false, true);
  EXPECT_EQ(result.step, fwu::FirmwareStep::Loader);
  EXPECT_EQ(result.outcome, Outcome::Cancelled);
  // The cancel comes with the first waiting event, before the first pause of a second, so no pause
  // is added.
  EXPECT_EQ(secondPauses() - before, 0u);
}

}  // namespace
}  // namespace tolvar::programmer
