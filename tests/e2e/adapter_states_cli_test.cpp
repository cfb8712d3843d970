// An adapter that is not there in its application, as tolvar meets it: in
// its loader state or in ISP mode (program and offline say which, and name
// the command that recovers it; tolvar firmware recovers it from each), and
// busy with another program (the setup's firmware update says so before it
// starts).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/firmware_update.h"
#include "platform/ui.h"
#include "sim/sim_server.h"
#include "tests/e2e/tolvar_run.h"

namespace {

namespace fs = std::filesystem;
using tolvar::test::Outcome;
namespace fwu = tolvar::fwu;

// Climbs two directories from the fixtures to reach samples/, so moving either directory breaks
// the tests that program this image.
const std::string kBlink = std::string(TOLVAR_FIXTURES) + "/../../samples/blink.hex";
constexpr uint16_t kZr32k1aIndex = 43;

// Each test gets a directory of its own, and the simulator's socket lies in it. SetUp starts no
// simulator, because the tests differ in the identity and faults they need: a test calls
// startSim() first and then tolvar(), which reaches that simulator through the same socket path.
class AdapterStatesCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir = fs::temp_directory_path() / ("tolvar-states-" + std::to_string(getpid()) + "-" + name);
    // A directory left by a run that ended before its TearDown could have the same process ID and
    // test name, so it is cleared before use.
    fs::remove_all(dir);
    fs::create_directories(dir);
    socket = (dir / "sim.sock").string();
  }
  void TearDown() override {
    // Stopped before its directory goes, as the socket lies there; sim is null if the test never
    // called startSim().
    if (sim) sim->stop();
    fs::remove_all(dir);
  }
  // Can be called several times in a test: each call replaces the simulator on the same socket
  // path, so the old one has to stop first. Nothing carries over but the path, since the state
  // comes from a new Config.
  void startSim(uint16_t identity, std::vector<std::string> faults = {}) {
    if (sim) sim->stop();
    brisa::sim::Config config;
    config.partIndex = kZr32k1aIndex;
    config.rejoinMs = 20;
    config.identity = identity;
    std::string why;
    for (const std::string& f : faults) config.faults.push_back(*brisa::sim::parseFault(f, &why));
    sim = std::make_unique<brisa::sim::SimServer>(config);
    sim->setLog([](const std::string&) {});
    // A failed ASSERT returns from this helper only; the calling test goes on and fails at its own
    // checks.
    ASSERT_EQ(sim->start(socket), 0u);
  }
  Outcome tolvar(const std::vector<std::string>& args) {
    return tolvar::test::runTolvar(dir, args,
                                   {{"BRISA_SIM_SOCKET", socket}, {"BRISA_ADAPTER", std::nullopt},
                                    {"TMPDIR", dir.string()}, {"XDG_RUNTIME_DIR", dir.string()}});
  }

  fs::path dir;
  std::string socket;
  std::unique_ptr<brisa::sim::SimServer> sim;
};

// One simulator serves both commands of a case, so the second is a fair test only if the first
// left the identity alone; the productId() check at the end of each round covers that.
TEST_F(AdapterStatesCliTest, ProgramAndOfflineNameTheStateAndTheCommandThatRecoversIt) {
  struct Case {
    uint16_t identity;
    const char* state;
  } cases[] = {
      {fwu::kPidLoaderAlt, "The adapter is in its loader state (0x0FFF) and needs new firmware."},
      {fwu::kPidApAlt, "The adapter is in its loader state (0x0331) and needs new firmware."},
      {fwu::kPidIsp, "The adapter is in ISP mode (0x030B), as an unfinished firmware update leaves it"},
      {fwu::kPidIspAlt, "The adapter is in ISP mode (0x0332), as an unfinished firmware update leaves it"},
  };
  for (const Case& c : cases) {
    startSim(c.identity);
    for (const char* command : {"program", "offline"}) {
      SCOPED_TRACE(std::string(command) + " " + c.state);
      std::vector<std::string> args{command, kBlink, "--part", "ZR32K1A"};
      if (std::string(command) == "offline") args.insert(args.end(), {"--max-counter", "10"});
      Outcome r = tolvar(args);
      EXPECT_EQ(r.status, 6) << r.err;
      EXPECT_NE(r.err.find(c.state), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("tolvar firmware --update installs"), std::string::npos) << r.err;
      // The adapter is present, only in another state, so the message that it does not exist must
      // not appear beside the right one.
      EXPECT_EQ(r.err.find("Brisa is not exist !"), std::string::npos) << r.err;
      EXPECT_EQ(sim->productId(), c.identity);
    }
  }
}

// The simulator is not restarted between the three runs, so the exit status going from 6 to 0 is
// the work of the update alone.
TEST_F(AdapterStatesCliTest, FirmwareCheckAndUpdateTakeTheAdapterFromEitherIspIdentity) {
  for (uint16_t identity : {fwu::kPidIsp, fwu::kPidIspAlt}) {
    SCOPED_TRACE(identity);
    startSim(identity);
    Outcome r = tolvar({"firmware", "--check"});
    EXPECT_EQ(r.status, 6) << r.err;
    // Four hex digits with leading zeros: kPidIsp reads 0x030B and kPidIspAlt 0x0332, the texts
    // the test above spells out.
    EXPECT_NE(r.err.find(tolvar::format("in ISP mode (0x%04X)", identity)), std::string::npos) << r.err;
    r = tolvar({"firmware", "--update"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sim->productId(), fwu::kPidAp);
    r = tolvar({"firmware", "--check"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(AdapterStatesCliTest, TheSetupsFirmwareUpdateOnABusyAdapterSaysSoAndLeavesIt) {
  startSim(fwu::kPidAp, {"13:slow:1500"});  // the first run waits for its erase
  tolvar::test::Running first = tolvar::test::startTolvar(
      dir, {"program", kBlink, "--part", "ZR32K1A"},
      {{"BRISA_SIM_SOCKET", socket}, {"BRISA_ADAPTER", std::nullopt}, {"TMPDIR", dir.string()},
       {"XDG_RUNTIME_DIR", dir.string()}},
      "-first");
  // The process needs time to open the adapter, so the loop asks every 10 ms until a handle is
  // open. After 10 s it gives up, and the ASSERT below fails instead of the test hanging.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sim->openHandles() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(sim->openHandles(), 0u);
  Outcome r = tolvar({"setup", "firmware-update"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("tolvar setup firmware-update: The adapter at " + socket +
                       " is busy: another program is using it."),
            std::string::npos)
      << r.err;
  // The error alone would not show that the update held back; the missing download line does.
  EXPECT_EQ(r.out.find("Firmware download"), std::string::npos) << r.out;
  // The first run must still end well, which shows that the refused setup did not disturb it.
  Outcome done = tolvar::test::finishTolvar(first);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(sim->productId(), fwu::kPidAp);
}

}  // namespace
