// Update Target and the firmware check through the real driver library
// against the simulated adapter and target, on a virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "hexedit/model/hex_model.h"
#include "platform/clock.h"
#include "platform/module.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "programmer/link/adapter_driver.h"
#include "platform/device_watcher.h"
#include "programmer/link/firmware_check.h"
#include "programmer/link/firmware_update_worker.h"
#include "programmer/link/update_target.h"
#include "sim/sim_server.h"
#include "tests/unit/exchange_sim_support.h"
#include "tests/unit/sim_fixture.h"

namespace tolvar::programmer {
namespace {

using testing_sim::fault;

namespace fs = std::filesystem;

using brisa::testing::PacedClock;

struct CountingView : ProgrammerView {
  int repaints = 0;
  void repaint() override { ++repaints; }
};

class UpdateTargetTest : public ::testing::Test {
 protected:
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string socket = testing_sim::privateSocket("tolvar-ut-");
  fs::path dir = fs::temp_directory_path() / ("tolvar-ut-dir-" + std::to_string(getpid()) + "-" + name);
  std::unique_ptr<brisa::sim::SimServer> sim;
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
    driver = AdapterDriver::bind(*library);
    fs::create_directories(dir);
    settings = std::make_unique<Settings>(dir / "Tolvar_Programmer.ini");
    p = std::make_unique<Programmer>(ui, *settings, hexView);
    p->view = &window;
    p->initialize({});
    p->currentPart.partIndex = 43;
    p->currentPart.capacity = 4096;
    p->currentPart.name = "ZR32K1A";
    p->currentPart.optionByteCount = 4;
    p->codeFilePath = "/work/code.hex";
    checkServices = {&driver, &clock, [this](int mode) { prompts.push_back(mode); }};
    services.driver = &driver;
    services.clock = &clock;
    services.showPrompt = [this](int mode) { prompts.push_back(mode); };
  }

  void start(brisa::sim::Config config = {}) {
    config.partIndex = 43;
    config.rejoinMs = 20;
    sim = std::make_unique<brisa::sim::SimServer>(config);
    sim->setLog([](const std::string&) {});
    ASSERT_EQ(sim->start(socket), 0u);
    socket = sim->socketPath();
    setenv("BRISA_SIM_SOCKET", socket.c_str(), 1);
  }

  void TearDown() override {
    driver.disconnect();
    if (sim) {
      EXPECT_TRUE(sim->complaints().empty()) << sim->complaints().front();
      sim->stop();
    }
    unsetenv("BRISA_SIM_SOCKET");
    fs::remove_all(dir);
  }

  void loadCode(const std::vector<uint8_t>& code) {
    hexView.send(kHexSetData, reinterpret_cast<uintptr_t>(code.data()), intptr_t(code.size()));
  }
  std::vector<std::string> boxTexts() const {
    std::vector<std::string> t;
    for (auto& b : ui.boxes) t.push_back(b.box.text);
    return t;
  }
  brisa::sim::TargetState target() {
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
  EXPECT_EQ(t.flash[300], 0xFF);
  EXPECT_EQ(t.optionBytes,
            std::vector<uint8_t>(p->currentPart.optionBytes.begin(), p->currentPart.optionBytes.begin() + 4));
  EXPECT_FALSE(t.linkOpen);  // command 4 ended the link
  EXPECT_EQ(p->currentPart.codeSize, 300u);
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
  EXPECT_TRUE(updateTarget(*p, services));
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Update Target ok !"});
  EXPECT_EQ(target().optionBytes.size(), 4u);
}

TEST_F(UpdateTargetTest, EndsWithTheirMessages) {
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
  } cases[] = {
      {"link code 2 inside 2.0-3.6 V", {"37:status:2"}, 3300, 4096, {}, true, TargetStep::LinkStart, 37, 2},
      {"link code 2 at 1900 mV", {"37:status:2"}, 1900, 4096, {"DUT's voltage is out of range !"}, true,
       TargetStep::LinkStart, 37, 2},
      {"link code 3", {"37:status:3"}, 3300, 4096, {"DUT is no response!"}, true, TargetStep::LinkStart, 37, 3},
      {"link code 9", {"37:status:9"}, 3300, 4096, {"Can't handle the error code!"}, true, TargetStep::LinkStart, 37, 9},
      {"link token echo differs", {"37:token"}, 3300, 4096, {}, false, TargetStep::LinkStart, 37, std::nullopt},
      {"link silent", {"37:silent"}, 3300, 4096, {}, false, TargetStep::LinkStart, 37, std::nullopt},
      {"wrong part", {"35:status:5"}, 3300, 4096, {"Target is not \"ZR32K1A\" !"}, true, TargetStep::PartCheck, 35, 5},
      {"part code 2", {"35:status:2"}, 3300, 4096, {}, true, TargetStep::PartCheck, 35, 2},
      {"part code 4", {"35:status:4"}, 3300, 4096, {}, true, TargetStep::PartCheck, 35, 4},
      {"erase fails", {"13:status:7"}, 3300, 4096, {"Erase Chip Fail!"}, false, TargetStep::Erase, 13, 7},
      {"erase silent", {"13:silent"}, 3300, 4096, {}, false, TargetStep::Erase, 13, std::nullopt},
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
  std::vector<uint8_t> code(200, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brisa::sim::Config config;
    config.voltageMv = c.mv;
    for (auto& f : c.faults) config.faults.push_back(fault(f));
    if (sim) {
      driver.disconnect();
      sim->stop();
    }
    start(config);
    ui.boxes.clear();
    ui.beeps.clear();
    p->currentPart.capacity = uint32_t(c.capacity);
    loadCode(code);
    UpdateTargetResult result = updateTarget(*p, services);
    EXPECT_FALSE(result.passed());
    EXPECT_EQ(result.step, c.step);
    EXPECT_EQ(result.command, c.command);
    EXPECT_EQ(result.status, c.status);
    if (!result.status && c.step != TargetStep::Compare) {
      EXPECT_NE(result.error, 0u) << "no valid answer is told by its error code";
    }
    EXPECT_EQ(boxTexts(), c.boxes);
    if (c.step == TargetStep::ReadBack) {
      EXPECT_TRUE(target().optionBytes.empty());
      EXPECT_FALSE(target().linkOpen);  // command 4 ended the link
    }
    EXPECT_EQ(p->operationBusy, 0);
    EXPECT_EQ(driver.handle() != 0, c.leftOpen);
    for (auto& b : ui.boxes) {
      if (b.box.caption == "Error occured !") {
        EXPECT_EQ(b.box.icon, Icon::None);
        // Link and part-check boxes belong to the window, the others have no owner.
        EXPECT_EQ(b.box.owned, std::string(c.name).rfind("link", 0) == 0 || std::string(c.name).rfind("part", 0) == 0);
      }
    }
    if (c.boxes == std::vector<std::string>{"Checksum failed !"}) {
      EXPECT_EQ(ui.beeps, std::vector<Sound>{Sound::Question});
    }
  }
}

TEST_F(UpdateTargetTest, BusyAbsentAndFirmwareMismatch) {
  start();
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
  sim->stop();

  brisa::sim::Config config;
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
  ASSERT_EQ(driver.connect(0, 0, 1), 0);
  EXPECT_TRUE(p->isEnabled(kIdUpdateProgrammer));
  EXPECT_TRUE(checkFirmware(*p, checkServices, 0));
  EXPECT_FALSE(p->isEnabled(kIdUpdateProgrammer));
  EXPECT_EQ(p->panes[kIdPanePath], "");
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

class WorkerTest : public UpdateTargetTest {
 protected:
  Event updateEvent{true, false};
  std::atomic<int> updateRunning{0};
  std::unique_ptr<DeviceWatcher> watcher;
  std::mutex mutex;
  std::vector<std::pair<uint32_t, intptr_t>> posted;
  std::vector<uint32_t> toPrompt;
  std::optional<fwu::FirmwareImage> image;

  FirmwareUpdateJob job(bool loaderMode, bool notification) {
    image = fwu::FirmwareImage::fromModule(*library);
    FirmwareUpdateJob j;
    j.driver = &driver;
    j.clock = &clock;
    j.image = &*image;
    j.loaderMode = loaderMode;
    j.updateEvent = &updateEvent;
    j.deviceNotification = notification;
    j.updateRunning = &updateRunning;
    j.postToMain = [this](uint32_t m, intptr_t l) {
      std::lock_guard<std::mutex> lock(mutex);
      posted.emplace_back(m, l);
    };
    j.postToPrompt = [this](uint32_t m) { toPrompt.push_back(m); };
    return j;
  }
  void watch() {
    // The main window sets the event when the loader device leaves.
    watcher = startSimDeviceWatcher(socket, [this](const DeviceEvent& e) {
      if (e.kind == DeviceEvent::Kind::Removal && e.productId == fwu::kPidIsp) updateEvent.set();
    });
    ASSERT_TRUE(watcher);
    clock.setRealWaitCap(std::chrono::milliseconds(500));
  }
  // A fresh simulator for the next case, watched, with nothing posted yet.
  void restart(const brisa::sim::Config& config) {
    if (sim) {
      watcher.reset();
      driver.disconnect();
      sim->stop();
    }
    start(config);
    watch();
    posted.clear();
    toPrompt.clear();
  }
  bool backInAp() {
    for (int i = 0; i < 100 && !(sim->present() && sim->productId() == fwu::kPidAp); ++i) usleep(10000);
    return sim->productId() == fwu::kPidAp;
  }
  uint16_t firmware() {
    for (int i = 0; i < 100 && !sim->present(); ++i) usleep(10000);
    return sim->inspect([](const brisa::sim::Adapter& a) { return uint16_t(a.firmwareMajor() << 8 | a.firmwareMinor()); });
  }
  std::vector<uint32_t> messages() {
    std::vector<uint32_t> m;
    for (auto& [message, l] : posted)
      if (message != WM_FWU_PROGRESS) m.push_back(message);
    return m;
  }
};

TEST_F(WorkerTest, NormalModeUpdateEndsInAp) {
  brisa::sim::Config config;
  config.firmwareMinor = brisa::kFirmwareMinor + 1;
  start(config);
  watch();
  ASSERT_EQ(driver.connect(0, 0, 1), 0);
  EXPECT_EQ(runFirmwareUpdateWorker(job(false, true)), WorkerEnd::Done);
  EXPECT_EQ(messages(), std::vector<uint32_t>{WM_FWU_DONE});
  EXPECT_EQ(toPrompt, std::vector<uint32_t>{WM_FWU_DOWNLOAD_END});
  EXPECT_EQ(updateRunning.load(), 1);  // the window clears it on WM_FWU_DONE
  EXPECT_TRUE(backInAp());
  EXPECT_EQ(firmware(), brisa::kFirmwareMajor << 8 | brisa::kFirmwareMinor);
  EXPECT_EQ(driver.handle(), 0u);
  // Progress in steps of at least 2, then 100 and -1.
  std::vector<intptr_t> steps;
  for (auto& [m, l] : posted)
    if (m == WM_FWU_PROGRESS) steps.push_back(l);
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(steps.front(), 0);
  EXPECT_EQ(steps[steps.size() - 2], 100);
  EXPECT_EQ(steps.back(), -1);
  for (size_t i = 1; i + 2 < steps.size(); ++i) EXPECT_GE(steps[i] - steps[i - 1], 2);
}

TEST_F(WorkerTest, LoaderIdentityTakesTheOutputFormAndNoNotificationTrustsTheRequest) {
  brisa::sim::Config config;
  config.identity = fwu::kPidLoaderAlt;
  start(config);
  ASSERT_EQ(driver.connect(fwu::kVendorId, fwu::kPidLoaderAlt, 0), 0);
  EXPECT_EQ(runFirmwareUpdateWorker(job(true, false)), WorkerEnd::Done);
  EXPECT_EQ(messages(), std::vector<uint32_t>{WM_FWU_DONE});
  EXPECT_EQ(clock.sleeps().front(), kLoaderSettleMs);
  EXPECT_TRUE(backInAp());
}

// Loader mode (a one-argument start, or the prompt of a loader identity)
// finds the adapter itself when nothing is open, whichever state it is in,
// and an adapter already in its loader is downloaded to at once.
TEST_F(WorkerTest, LoaderModeFindsTheAdapterInEachState) {
  for (uint16_t identity : {fwu::kPidAp, fwu::kPidApAlt, fwu::kPidLoaderAlt, fwu::kPidIsp}) {
    SCOPED_TRACE(identity);
    brisa::sim::Config config;
    config.identity = identity;
    config.firmwareMinor = brisa::kFirmwareMinor + 1;
    restart(config);
    EXPECT_EQ(runFirmwareUpdateWorker(job(true, true)), WorkerEnd::Done);
    EXPECT_EQ(messages(), std::vector<uint32_t>{WM_FWU_DONE});
    EXPECT_TRUE(backInAp());
    EXPECT_EQ(firmware(), brisa::kFirmwareMajor << 8 | brisa::kFirmwareMinor);
  }
  // No adapter at all: the worker says so at once.
  watcher.reset();
  sim->stop();
  sim.reset();
  size_t sleeps = clock.sleeps().size();
  EXPECT_EQ(runFirmwareUpdateWorker(job(true, false)), WorkerEnd::NoAdapter);
  EXPECT_EQ(clock.sleeps().size(), sleeps);
}

TEST_F(WorkerTest, EarlyEndsPostNoResult) {
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    WorkerEnd end;
    bool downloadEnd;
  } cases[] = {
      {"loader entry refused", {"9:refuse"}, WorkerEnd::LoaderRefused, false},
      {"no loader comes", {"9:silent"}, WorkerEnd::NoLoader, false},
      {"drop during data", {"data:drop:64"}, WorkerEnd::DownloadFailed, true},
      {"restart refused", {"reset:refuse"}, WorkerEnd::ResetFailed, true},
      // Accepted, but the adapter stays in its loader: not upgraded.
      {"restart accepted, no return", {"reset:silent"}, WorkerEnd::NotBack, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brisa::sim::Config config;
    for (auto& f : c.faults) config.faults.push_back(fault(f));
    restart(config);
    ASSERT_EQ(driver.connect(0, 0, 1), 0);
    auto secondPauses = [this] {
      auto s = clock.sleeps();
      return size_t(std::count(s.begin(), s.end(), kIspConnectPauseMs));
    };
    size_t before = secondPauses();
    EXPECT_EQ(runFirmwareUpdateWorker(job(false, true)), c.end);
    if (c.end == WorkerEnd::NoLoader) {
      EXPECT_EQ(secondPauses() - before, kIspConnectTries);
    }
    EXPECT_EQ(toPrompt.size(), c.downloadEnd ? 1u : 0u);
    if (c.end == WorkerEnd::ResetFailed) {
      EXPECT_EQ(messages(), std::vector<uint32_t>{WM_FWU_RESET_AP_FAILED});
    } else if (c.end == WorkerEnd::NotBack) {
      EXPECT_EQ(messages(), std::vector<uint32_t>{WM_FWU_NOT_BACK});
      EXPECT_EQ(sim->productId(), fwu::kPidIsp);
    } else {
      EXPECT_TRUE(messages().empty());
    }
  }
}

}  // namespace
}  // namespace tolvar::programmer
