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
#include "programmer/link/adapter_link.h"
#include "platform/device_watcher.h"
#include "programmer/link/firmware_check.h"
#include "programmer/link/firmware_update_worker.h"
#include "programmer/link/update_target.h"
#include "sim/sim_server.h"
#include "tests/unit/exchange_sim_support.h"

namespace tolvar::programmer {
namespace {

using testing_sim::fault;

namespace fs = std::filesystem;

// A virtual clock whose long sleeps also let a few real milliseconds pass, so
// that the simulator, which rejoins the bus in real time, keeps up with the
// one-second connection attempts.
class PacedClock : public VirtualClock {
 public:
  void sleepMs(uint32_t ms) override {
    VirtualClock::sleepMs(ms);
    if (ms >= 1000) usleep(5000);
  }
};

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
    services = {&driver, &clock, [this](int mode) { return checkFirmware(*p, checkServices, mode); }};
  }

  void start(brisa::sim::Config config = {}) {
    config.partIndex = 43;
    config.rejoinMs = 20;
    sim = std::make_unique<brisa::sim::SimServer>(config);
    sim->setLog([](const std::string&) {});
    ASSERT_EQ(sim->start(socket), 0u);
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
  } cases[] = {
      {"link code 2 inside 2.0-3.6 V", {"37:status:2"}, 3300, 4096, {}, true},
      {"link code 2 at 1900 mV", {"37:status:2"}, 1900, 4096, {"DUT's voltage is out of range !"}, true},
      {"link code 3", {"37:status:3"}, 3300, 4096, {"DUT is no response!"}, true},
      {"link code 9", {"37:status:9"}, 3300, 4096, {"Can't handle the error code!"}, true},
      {"link token echo differs", {"37:token"}, 3300, 4096, {}, false},
      {"link silent", {"37:silent"}, 3300, 4096, {}, false},
      {"wrong part", {"35:status:5"}, 3300, 4096, {"Target is not \"ZR32K1A\" !"}, true},
      {"part code 2", {"35:status:2"}, 3300, 4096, {}, true},
      {"erase fails", {"13:status:7"}, 3300, 4096, {"Erase Chip Fail!"}, false},
      {"erase silent", {"13:silent"}, 3300, 4096, {}, false},
      {"program checksum", {"25:status:1"}, 3300, 4096, {"Checksum is not match !", "Update Target failed !"}, false},
      {"read-back fails: options decide", {"30:silent"}, 3300, 4096, {"Update Target ok !"}, false},
      {"code beyond capacity: compare fails", {}, 3300, 100, {"Checksum failed !"}, false},
      {"options fail", {"26:status:4"}, 3300, 4096, {"Update Target failed !"}, false},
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
    EXPECT_EQ(updateTarget(*p, services), c.boxes == std::vector<std::string>{"Update Target ok !"});
    EXPECT_EQ(boxTexts(), c.boxes);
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brisa::sim::Config config;
    for (auto& f : c.faults) config.faults.push_back(fault(f));
    if (sim) {
      watcher.reset();
      driver.disconnect();
      sim->stop();
    }
    start(config);
    watch();
    posted.clear();
    toPrompt.clear();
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
    } else {
      EXPECT_TRUE(messages().empty());
    }
  }
}

TEST_F(WorkerTest, UpdateTargetOffersTheUpdateAndTheNextClickPasses) {
  brisa::sim::Config config;
  config.firmwareMinor = brisa::kFirmwareMinor + 1;
  start(config);
  p->driver = library.get();
  AdapterLink link(*p, clock);
  link.deviceNotification = true;
  link.postToMain = [this](uint32_t m, intptr_t l) {
    std::lock_guard<std::mutex> lock(mutex);
    posted.emplace_back(m, l);
  };
  watcher = startSimDeviceWatcher(socket, [&link](const DeviceEvent& e) {
    if (e.kind == DeviceEvent::Kind::Removal && e.productId == fwu::kPidIsp) link.loaderRemoved();
  });
  clock.setRealWaitCap(std::chrono::milliseconds(500));
  // The prompt: OK starts the update; it closes when the download has ended.
  link.showPrompt = [&link, this](int mode) {
    prompts.push_back(mode);
    ASSERT_TRUE(link.startFirmwareUpdate());
    link.waitForWorkers();
  };
  link.install();
  p->onButton(kIdUpdateTarget);
  EXPECT_EQ(prompts, std::vector<int>{0});
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(messages(), std::vector<uint32_t>{WM_FWU_DONE});
  EXPECT_TRUE(backInAp());
  EXPECT_EQ(firmware(), brisa::kFirmwareMajor << 8 | brisa::kFirmwareMinor);

  loadCode(std::vector<uint8_t>(64, 0x3C));
  p->onButton(kIdUpdateTarget);
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Update Target ok !"});
  EXPECT_EQ(prompts.size(), 1u);
}

}  // namespace
}  // namespace tolvar::programmer
