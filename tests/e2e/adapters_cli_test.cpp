// Several adapters at once: two simulated adapters with their own serial
// numbers, as tolvar list shows them, chosen with --probe, refused without
// it, and one of them busy while another tolvar uses it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "sim/sim_server.h"
#include "tests/e2e/tolvar_run.h"

namespace {

namespace fs = std::filesystem;
using tolvar::test::Outcome;

const std::string kBlink = std::string(TOLVAR_FIXTURES) + "/../../samples/blink.hex";
constexpr uint16_t kZr32k1aIndex = 43;

// Two simulators run in the test process, A1 at index 0 and B2 at index 1 of both sims and
// sockets; the tests rely on that order. They differ in serial number, socket and firmware
// version.
class AdaptersCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir = fs::temp_directory_path() / ("tolvar-adapters-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* serial : {"A1", "B2"}) {
      brisa::sim::Config config;
      config.partIndex = kZr32k1aIndex;
      config.rejoinMs = 20;
      config.serial = serial;
      // One minor version above the default makes the two tell apart in the listing, v2.07 against
      // v2.08, and makes program and firmware --check end with status 6 on B2. The sum is an int,
      // hence the cast back.
      if (std::string(serial) == "B2") config.firmwareMinor = uint8_t(config.firmwareMinor + 1);
      config.faults.push_back(*brisa::sim::parseFault("13:slow:1500", &why));  // an erase to wait for
      sims.push_back(std::make_unique<brisa::sim::SimServer>(config));
      sims.back()->setLog([](const std::string&) {});
      sockets.push_back((dir / (std::string(serial) + ".sock")).string());
      EXPECT_EQ(sims.back()->start(sockets.back()), 0u);
    }
  }
  void TearDown() override {
    // Goes through the whole vector, so a simulator that a test adds is stopped too.
    for (auto& s : sims) s->stop();
    fs::remove_all(dir);
  }

  // BRISA_SIM_SOCKET has to stay the first entry: the test with three adapters overwrites entry 0
  // by position.
  tolvar::test::EnvChanges env() const {
    return {{"BRISA_SIM_SOCKET", sockets[0] + ":" + sockets[1]},
            {"BRISA_ADAPTER", std::nullopt},
            {"TMPDIR", dir.string()},
            {"XDG_RUNTIME_DIR", dir.string()}};
  }
  Outcome tolvar(const std::vector<std::string>& args) { return tolvar::test::runTolvar(dir, args, env()); }

  fs::path dir;
  std::string why;
  // sockets[i] is the path that sims[i] listens on, so the two vectors must grow together.
  std::vector<std::string> sockets;
  std::vector<std::unique_ptr<brisa::sim::SimServer>> sims;
};

TEST_F(AdaptersCliTest, ListShowsEachAdapterOnItsLine) {
  Outcome r = tolvar({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  // Cuts the output at each newline: "a\nb\n" gives "a" and "b", and the search from behind the
  // last newline ends the loop. Text without a closing newline would not count as a line.
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(r.out.substr(at, end - at));
  ASSERT_EQ(lines.size(), 2u) << r.out;
  for (size_t i = 0; i < 2; ++i) {
    // rfind() from position 0 can match only at the start, so this asks whether the line begins
    // with "normal".
    EXPECT_EQ(lines[i].rfind("normal", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(i == 0 ? "serial A1" : "serial B2"), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("at " + sockets[i]), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("usable"), std::string::npos) << lines[i];
  }
  EXPECT_NE(lines[0].find("firmware v2.07"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("firmware v2.08"), std::string::npos) << lines[1];

  r = tolvar({"list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  // An ASSERT, since the lines below read element 1, and a const json cannot add one that is
  // missing.
  ASSERT_EQ(doc["adapters"].size(), 2u);
  EXPECT_EQ(doc["adapters"][1]["serial"], "B2");
  EXPECT_EQ(doc["adapters"][1]["location"], sockets[1]);
  EXPECT_EQ(doc["adapters"][1]["identity"], "normal");
  EXPECT_EQ(doc["adapters"][1]["usable"], true);
}

TEST_F(AdaptersCliTest, SeveralAdaptersNeedProbe) {
  Outcome r = tolvar({"firmware", "--check"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("--probe"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("serial A1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("serial B2"), std::string::npos) << r.err;
  // The listing asks each adapter for its firmware version (one report), nothing more.
  EXPECT_LE(sims[0]->inspect([](const brisa::sim::Adapter& a) { return a.featureReports(); }), 1u);
  // The counts run from the simulator's start, so both checks must come before the program runs
  // below, which send reports of their own.
  EXPECT_LE(sims[1]->inspect([](const brisa::sim::Adapter& a) { return a.featureReports(); }), 1u);

  // By serial number and by socket, each reaches its own adapter.
  r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--probe", "B2"});
  EXPECT_EQ(r.status, 6) << r.err;  // B2's firmware is not the driver library's
  r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--probe", sockets[0]});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(sims[0]->inspect([](const brisa::sim::Adapter& a) { return a.target().flash[0]; }), 0xFF);
  // B2's first flash byte still reads 0xFF, as erased: its own refused run wrote nothing, and the
  // run for A1 did not reach it.
  EXPECT_EQ(sims[1]->inspect([](const brisa::sim::Adapter& a) { return a.target().flash[0]; }), 0xFF);

  r = tolvar({"firmware", "--check", "--probe", "C3"});
  // A choice that matches nothing ends with 3, while one that leaves several adapters ends with 2;
  // the setup command below keeps the same two values.
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("no adapter matches \"C3\""), std::string::npos) << r.err;

  // The setup's firmware update chooses the same way.
  r = tolvar({"setup", "firmware-update"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("tolvar setup firmware-update: 2 adapters are connected"), std::string::npos) << r.err;
  r = tolvar({"setup", "firmware-update", "--probe", "C3"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("no adapter matches \"C3\""), std::string::npos) << r.err;
}

// The slow erase set in SetUp keeps the first run on A1 while the three others are made, so they
// have to stay short.
TEST_F(AdaptersCliTest, AnAdapterInUseIsBusyTheOtherIsNot) {
  tolvar::test::Running first =
      tolvar::test::startTolvar(dir, {"program", kBlink, "--part", "ZR32K1A", "--probe", "A1"}, env(), "-first");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sims[0]->openHandles() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Without an open handle the runs below would meet a free A1 and show nothing about a busy one.
  ASSERT_GT(sims[0]->openHandles(), 0u);

  Outcome r = tolvar({"firmware", "--check", "--probe", "A1"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("is busy"), std::string::npos) << r.err;
  r = tolvar({"list"});
  // A busy adapter is a state to list, not an error, so the listing still succeeds.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("busy: another program is using it"), std::string::npos) << r.out;
  r = tolvar({"firmware", "--check", "--probe", "B2"});
  EXPECT_EQ(r.status, 6) << r.err;  // not busy: its check ran

  EXPECT_EQ(tolvar::test::finishTolvar(first).status, 0);
}

// A third adapter that reports A1's serial number: a choice by that serial
// matches two and is refused with the true counts; each is still an adapter
// of its own, chosen by its socket, and one in use does not make the other busy.
TEST_F(AdaptersCliTest, TwoAdaptersWithOneSerialNumberAreTwoAdapters) {
  // Unlike the two from SetUp, the twin has no slow fault, and it keeps the default firmware
  // version, so a check on it can end with 0.
  brisa::sim::Config config;
  config.partIndex = kZr32k1aIndex;
  config.rejoinMs = 20;
  config.serial = "A1";
  sims.push_back(std::make_unique<brisa::sim::SimServer>(config));
  sims.back()->setLog([](const std::string&) {});
  // The serial number cannot name the socket here, as A1.sock is already in use.
  sockets.push_back((dir / "A1-twin.sock").string());
  ASSERT_EQ(sims.back()->start(sockets.back()), 0u);
  tolvar::test::EnvChanges three = env();
  // env() joins only the first two sockets, so the copy gets a list with the third. Runs in this
  // test go through run(), because tolvar() would show them two adapters.
  three[0].second = sockets[0] + ":" + sockets[1] + ":" + sockets[2];
  auto run = [&](const std::vector<std::string>& args) { return tolvar::test::runTolvar(dir, args, three); };

  Outcome r = run({"firmware", "--check"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("tolvar firmware: 3 adapters are connected; choose one with --probe"), std::string::npos)
      << r.err;
  r = run({"firmware", "--check", "--probe", "A1"});
  EXPECT_EQ(r.status, 2) << r.err;
  // The message asks for a NODE because the serial number cannot tell these two apart.
  EXPECT_NE(r.err.find("tolvar firmware: 2 of the 3 adapters connected match \"A1\"; choose one with --probe NODE"),
            std::string::npos)
      << r.err;

  tolvar::test::Running first =
      tolvar::test::startTolvar(dir, {"program", kBlink, "--part", "ZR32K1A", "--probe", sockets[0]}, three, "-first");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sims[0]->openHandles() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(sims[0]->openHandles(), 0u);
  r = run({"firmware", "--check", "--probe", sockets[2]});
  // Status 0 shows that the check ran on the twin. Were use tracked by serial number, the run on
  // sockets[0] would make this one busy too, with status 3.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tolvar::test::finishTolvar(first).status, 0);
}

}  // namespace
