// tolvar program and tolvar firmware as users run them: against the
// simulated adapter (in this process, named by BRISA_SIM_SOCKET, or the
// private one that --sim starts), with the system's texts on the terminal
// and a distinct exit status for each kind of failure.
#include <gtest/gtest.h>

#include "tests/e2e/tolvar_run.h"
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ui.h"
#include "sim/sim_server.h"
#include "tests/sim_transport.h"

namespace {

namespace fs = std::filesystem;

const std::string kBlink = std::string(TOLVAR_FIXTURES) + "/../../samples/blink.hex";

using tolvar::test::Outcome;
using tolvar::test::slurp;
using tolvar::format;

brisa::sim::Fault fault(const std::string& text) {
  std::string error;
  auto f = brisa::sim::parseFault(text, &error);
  EXPECT_TRUE(f) << error;
  return f.value_or(brisa::sim::Fault{});
}

class CliProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir = fs::temp_directory_path() / ("tolvar-program-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    socket = tolvar::test::simListenEndpoint((dir / "sim.sock").string());
  }
  void TearDown() override {
    if (sim) sim->stop();
    fs::remove_all(dir);
  }

  // The simulated adapter in this process; its default target is the first
  // part of the list, ZR32K1A, as a user's brisa-sim carries.
  brisa::sim::SimServer& startSim(std::vector<std::string> faults = {}, brisa::sim::Config config = {}) {
    config.rejoinMs = 20;
    for (const std::string& f : faults) config.faults.push_back(fault(f));
    sim = std::make_unique<brisa::sim::SimServer>(config);
    sim->setLog([](const std::string&) {});
    EXPECT_EQ(sim->start(socket), 0u);
    socket = sim->socketPath();
    return *sim;
  }
  brisa::sim::TargetState target() const {
    return sim->inspect([](const brisa::sim::Adapter& a) { return a.target(); });
  }

  // Runs the built tolvar with BRISA_SIM_SOCKET naming our socket (or unset
  // when no simulator runs here), its output in files.
  Outcome tolvar(const std::vector<std::string>& args) {
    return ::tolvar::test::runTolvar(
        dir, args, {{"BRISA_SIM_SOCKET", sim ? std::optional<std::string>(socket) : std::nullopt}, {"TMPDIR", dir.string()}});
  }

  fs::path dir;
  std::string socket;
  std::unique_ptr<brisa::sim::SimServer> sim;
};

TEST_F(CliProgramTest, ProgramsTheSampleAndTheFlashHoldsIt) {
  startSim();
  Outcome image = tolvar({"image", "--part", "zr32k1a", "-o", (dir / "blink.bin").string(), kBlink});
  ASSERT_EQ(image.status, 0) << image.err;
  const std::string expected = slurp(dir / "blink.bin");
  ASSERT_GT(expected.size(), 16u);

  Outcome r = tolvar({"program", kBlink, "--part", "zr32k1a", "--option", "SWDP=off", "--iwdgcnt", "12345"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Pass !: Update Target ok !"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
  // Not a terminal: one line per step, not one per percent.
  EXPECT_NE(r.err.find("program " + std::to_string(expected.size()) + " bytes\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('%'), std::string::npos) << r.err;

  brisa::sim::TargetState t = target();
  EXPECT_EQ(std::string(t.flash.begin(), t.flash.begin() + long(expected.size())), expected);
  EXPECT_EQ(t.flash[expected.size()], 0xFF) << "erased beyond the image";
  ASSERT_EQ(t.optionBytes.size(), 8u);
  EXPECT_EQ(t.optionBytes[4], 0x45);
  EXPECT_EQ(t.optionBytes[5], 0x23);
  EXPECT_EQ(t.optionBytes[6] & 0x0F, 0x01);
  EXPECT_FALSE(t.linkOpen);

  // The same with SWDP checked: exactly one option bit changes.
  const std::vector<uint8_t> off = t.optionBytes;
  r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--option", "swdp=on", "--iwdgcnt", "12345"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> on = target().optionBytes;
  int differingBits = 0;
  for (size_t i = 0; i < on.size(); ++i) differingBits += __builtin_popcount(unsigned(on[i] ^ off[i]));
  EXPECT_EQ(differingBits, 1);

  // --iap places the file in the IAP area; below it the flash stays erased.
  r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--iap", "8000"});
  ASSERT_EQ(r.status, 0) << r.err;
  t = target();
  EXPECT_EQ(std::string(t.flash.begin() + 0x8000, t.flash.begin() + 0x8000 + long(expected.size())), expected);
  EXPECT_TRUE(std::all_of(t.flash.begin(), t.flash.begin() + 0x8000, [](uint8_t b) { return b == 0xFF; }));

  // An empty file is refused before the adapter is touched; with
  // --allow-empty it erases the chip and writes the option bytes.
  std::ofstream(dir / "empty.bin").close();
  r = tolvar({"program", (dir / "empty.bin").string(), "--part", "ZR32K1A", "--iwdgcnt", "ABCDE"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("empty.bin holds no code"), std::string::npos) << r.err;
  EXPECT_NE(target().flash[0x8000], 0xFF);
  r = tolvar({"program", (dir / "empty.bin").string(), "--part", "ZR32K1A", "--iwdgcnt", "ABCDE", "--allow-empty"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Update Target ok !"), std::string::npos);
  t = target();
  EXPECT_TRUE(std::all_of(t.flash.begin(), t.flash.end(), [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(t.optionBytes[4], 0xDE);
  EXPECT_TRUE(sim->complaints().empty()) << sim->complaints().front();
}

TEST_F(CliProgramTest, EachFailureHasItsExitStatusAndText) {
  struct Case {
    const char* what;
    std::vector<std::string> faults;
    uint8_t firmwareMajor;  // 0: the library's
    bool unplugged;
    int status;
    const char* text;
    uint16_t voltageMv = 3300;
  };
  const std::vector<Case> cases = {
      {"no adapter", {}, 0, true, 3, "Error !: Brisa is not exist !"},
      {"wrong part", {"35:status:5"}, 0, false, 4, "Error !: Target is not \"ZR32K1A\" !"},
      {"link start: voltage outside 2.0 to 3.6 V", {"37:status:2"}, 0, false, 4,
       "Error occured !: DUT's voltage is out of range !", 1900},
      {"erase fails", {"13:status:4"}, 0, false, 4, "Error occured !: Erase Chip Fail!"},
      // Ends the dialogs leave silent say where they stopped.
      {"link start token differs", {"37:token"}, 0, false, 4, "command 37 (link start) got no valid answer"},
      {"link start: code 2 inside the window", {"37:status:2"}, 0, false, 4,
       "command 37 (link start) answered status 2"},
      {"part check code 4", {"35:status:4"}, 0, false, 4, "command 35 (part check) answered status 4"},
      // A read-back that does not deliver the code leaves the target unverified.
      {"read-back unanswered", {"30:silent"}, 0, false, 4,
       "Error !: Update Target failed !\nReading the code back from the target failed"},
      {"read-back differs", {"30:status:255"}, 0, false, 5, "Error !: Checksum failed !"},
      {"option bytes fail", {"26:status:1"}, 0, false, 4, "Error !: Update Target failed !"},
      {"firmware differs", {}, 0x01, false, 6, "Warning !: Unmatched firmware version on the Brisa."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    brisa::sim::Config config;
    if (c.firmwareMajor) config.firmwareMajor = c.firmwareMajor;
    config.voltageMv = c.voltageMv;
    startSim(c.faults, config);
    if (c.unplugged) sim->unplug();
    Outcome r = tolvar({"program", kBlink, "--part", "ZR32K1A"});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Update Target ok !"), std::string::npos) << r.out;
    sim->stop();
    sim.reset();
  }
}

TEST_F(CliProgramTest, BadInputIsRefusedBeforeTheAdapterIsTouched) {
  const fs::path big = dir / "big.bin";
  std::ofstream(big, std::ios::binary) << std::string(0x10000 + 16, '\x5A');
  // Built for 0x10000000: no byte of it lies in the part, so nothing is cut
  // down to a buffer of 0xFF, whatever the options say.
  const std::string outside = std::string(TOLVAR_FIXTURES) + "/elf/blink_10000000.elf";
  const std::string outsideHex = std::string(TOLVAR_FIXTURES) + "/elf/blink_10000000.hex";
  const char* outsideText =
      "none of its data lies in the part's code area (0x00000000 to 0x0000FFFF); its data lies at 0x10000000 to "
      "0x1000049B. Refused.";
  struct Case {
    std::vector<std::string> args;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{"program", kBlink}, "--part is missing"},
      {{"program", "--part", "ZR32K1A"}, "no code file given"},
      {{"program", kBlink, "--part", "XX99"}, "no part matches \"XX99\""},
      {{"program", kBlink, "--part", "ZR32K1A", "--option", "SWDP=maybe"}, "NAME=on or NAME=off"},
      {{"program", kBlink, "--part", "ZR32K1A", "--option", "NOSUCH=on"}, "no option \"NOSUCH\" (options: SWDP"},
      {{"program", kBlink, "--part", "ZR32K1A", "--iwdgcnt", "123456"}, "up to 5 hexadecimal digits"},
      {{"program", kBlink, "--part", "ZR32K1A", "--iap", "12G"}, "--iap needs a hexadecimal address"},
      {{"program", kBlink, "--part", "ZR32K1A", "--iap", "10000"}, "lies outside the code area"},
      {{"program", (dir / "missing.hex").string(), "--part", "ZR32K1A"}, "missing.hex"},
      {{"program", big.string(), "--part", "ZR32K1A"}, "refused (larger than the part's code area"},
      {{"program", outside, "--part", "ZR32K1A", "--yes"}, outsideText},
      {{"program", outside, "--part", "ZR32K1A", "--truncate"}, outsideText},
      {{"program", outsideHex, "--part", "ZR32K1A", "--truncate", "--yes"}, outsideText},
      {{"offline", outside, "--part", "ZR32K1A", "--max-counter", "5", "--yes"}, outsideText},
      {{"image", "--part", "ZR32K1A", "-o", (dir / "out.bin").string(), "--truncate", outside}, outsideText},
      {{"program", kBlink, "--part", "ZR32K1A", "--sim-arg", "--voltage"}, "--sim-arg needs --sim"},
      {{"program", kBlink, "--part", "ZR32K1A", "--frobnicate"}, "unknown option \"--frobnicate\""},
      {{"firmware"}, "give either --check or --update"},
      {{"firmware", "--check", "--update"}, "give either --check or --update"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Outcome r = tolvar(c.args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
  }
  // The truncation warning is shown as it stands and answered by --truncate.
  startSim();
  Outcome r = tolvar({"program", big.string(), "--part", "ZR32K1A", "--truncate"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Warning !: "), std::string::npos) << r.err;
  EXPECT_EQ(target().flash[0xFFFF], 0x5A);
}

TEST_F(CliProgramTest, PrivateSimulatorRunsTheDemoAndTakesFaults) {
  Outcome r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--sim"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Pass !: Update Target ok !"), std::string::npos) << r.out;

  r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--sim", "--sim-arg=--fault", "--sim-arg=35:status:5"});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_TRUE(r.says("Target is not \"ZR32K1A\" !")) << r.err;

  r = tolvar({"firmware", "--check", "--sim", "--sim-arg", "--bogus"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(r.says("unknown option \"--bogus\"")) << r.err;
  // No simulator socket is left behind.
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find("tolvar-sim-"), std::string::npos) << entry.path();
}

TEST_F(CliProgramTest, FirmwareCheckAndUpdate) {
  startSim();
  Outcome r = tolvar({"firmware", "--check"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("the adapter runs the driver library's firmware v"), std::string::npos) << r.out;
  sim->stop();

  brisa::sim::Config old;
  old.firmwareMajor = 0x01;
  old.firmwareMinor = 0x10;
  startSim({}, old);
  r = tolvar({"firmware", "--check"});
  EXPECT_EQ(r.status, 6) << r.err;
  // Both versions, not the window's prompt.
  EXPECT_NE(r.err.find("tolvar firmware: the adapter runs firmware v1.10, not the driver library's firmware v2.07\n"
                       "(tolvar firmware --update installs it)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Unmatched firmware version"), std::string::npos) << r.err;
  EXPECT_EQ(sim->inspect([](const brisa::sim::Adapter& a) { return a.firmwareMajor(); }), 0x01);

  // --yes never starts a firmware update; the hint names the command that does.
  r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--yes"});
  EXPECT_EQ(r.status, 6) << r.out << r.err;
  EXPECT_NE(r.err.find("tolvar firmware --update does"), std::string::npos) << r.err;
  EXPECT_EQ(sim->inspect([](const brisa::sim::Adapter& a) { return a.firmwareMajor(); }), 0x01);

  r = tolvar({"firmware", "--update"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Pass !: Brisa is upgraded !"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("download "), std::string::npos) << r.err;
  r = tolvar({"firmware", "--check"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(sim->complaints().empty()) << sim->complaints().front();
  sim->stop();

  // Under --json the waits for the adapter are events too, with their limit.
  startSim({}, old);
  r = tolvar({"firmware", "--update", "--json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("{\"event\":\"waiting\",\"text\":\"Waiting for Brisa"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"seconds\":"), std::string::npos) << r.out;
  sim->stop();
  sim.reset();

  r = tolvar({"firmware", "--check"});  // BRISA_SIM_SOCKET unset: the real bus, no adapter here
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("Brisa is not exist !"), std::string::npos) << r.err;
}

// An adapter in its loader state or left in ISP mode: --check says which,
// --update brings it back in its application with the library's firmware.
TEST_F(CliProgramTest, FirmwareOfAnAdapterInItsLoaderStateOrInIspMode) {
  const std::pair<uint16_t, const char*> states[] = {
      {0x0FFF, "the adapter is in its loader state (0x0FFF)"},
      {0x030B, "the adapter is in ISP mode (0x030B)"},
  };
  for (const auto& [identity, text] : states) {
    SCOPED_TRACE(text);
    brisa::sim::Config config;
    config.identity = identity;
    config.firmwareMinor = 0x01;
    startSim({}, config);
    Outcome r = tolvar({"firmware", "--check"});
    EXPECT_EQ(r.status, 6) << r.out << r.err;
    EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    r = tolvar({"firmware", "--update"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Pass !: Brisa is upgraded !"), std::string::npos) << r.out;
    EXPECT_EQ(sim->productId(), 0x0325);
    EXPECT_EQ(sim->inspect([](const brisa::sim::Adapter& a) { return a.firmwareMinor(); }), brisa::kFirmwareMinor);
    EXPECT_TRUE(sim->complaints().empty()) << sim->complaints().front();
    sim->stop();
    sim.reset();
  }
}

TEST_F(CliProgramTest, AMismatchNamesItsFirstAddress) {
  startSim({"30:status:255"});
  Outcome r = tolvar({"program", kBlink, "--part", "ZR32K1A"});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.err.find("Error !: Checksum failed !"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tolvar program: the read-back differs at 0x00000000: expected 0x"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(", read 0xFF ("), std::string::npos) << r.err;
}

TEST_F(CliProgramTest, JsonLinesCarryProgressMessagesAndOneResult) {
  brisa::sim::Config config;
  config.serial = "TLV-0042";
  startSim({}, config);
  Outcome r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::istringstream lines(r.out);
  int results = 0, progress = 0;
  bool passMessage = false;
  std::set<std::string> steps;
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json e;
    ASSERT_NO_THROW(e = nlohmann::json::parse(line)) << line;
    const std::string kind = e.at("event");
    if (kind == "result") {
      ++results;
      EXPECT_EQ(e.at("ok"), true);
      EXPECT_EQ(e.at("exit"), 0);
      EXPECT_GT(e.at("size").get<int>(), 16);
      EXPECT_EQ(e.at("checksum").get<std::string>().rfind("0x", 0), 0u);
      // The adapter it ran on.
      EXPECT_EQ(e.at("adapter").at("identity"), "normal") << line;
      EXPECT_EQ(e.at("adapter").at("serial"), "TLV-0042") << line;
      EXPECT_EQ(e.at("adapter").at("firmware").get<std::string>().rfind("v", 0), 0u) << line;
    } else if (kind == "progress") {
      ++progress;
      EXPECT_LE(e.at("done").get<uint64_t>(), e.at("total").get<uint64_t>());
      const std::string step = e.at("step");
      EXPECT_TRUE(step == "erase" || step == "program" || step == "verify" || step == "options") << line;
      steps.insert(step);
    } else if (kind == "message") {
      passMessage = passMessage || (e.at("caption") == "Pass !" && e.at("text") == "Update Target ok !");
    }
  }
  EXPECT_EQ(results, 1);
  EXPECT_GT(progress, 1);
  EXPECT_EQ(steps, (std::set<std::string>{"erase", "program", "verify", "options"}));
  EXPECT_TRUE(passMessage) << r.out;
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1).find("\"event\":\"result\""), 1u) << r.out;

  // A refusal is a result too, and the parts list one document.
  r = tolvar({"program", (dir / "missing.bin").string(), "--part", "ZR32K1A", "--json"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("{\"event\":\"result\",\"ok\":false,\"exit\":2"), std::string::npos) << r.out;
  r = tolvar({"parts", "--json"});
  ASSERT_EQ(r.status, 0);
  nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc.at("series").at(0).at("parts").at(0).at("name"), "ZR32K1A");
}

// verify, read and erase run single steps of Update Target on its link
// sequence: each leaves the link ended and writes nothing it should not.
TEST_F(CliProgramTest, VerifyReadAndEraseTheTarget) {
  startSim();
  ASSERT_EQ(tolvar({"image", "--part", "ZR32K1A", "-o", (dir / "blink.bin").string(), kBlink}).status, 0);
  const std::string image = slurp(dir / "blink.bin");
  ASSERT_EQ(tolvar({"program", kBlink, "--part", "ZR32K1A"}).status, 0);
  const std::vector<uint8_t> options = target().optionBytes;

  Outcome r = tolvar({"verify", kBlink, "--part", "ZR32K1A"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.says("Pass !: Verify ok: the target holds " + kBlink + " (" + std::to_string(image.size()) + " bytes"))
      << r.out;
  EXPECT_NE(r.err.find("verify " + std::to_string(image.size()) + " bytes\n"), std::string::npos) << r.err;
  EXPECT_FALSE(target().linkOpen);

  // The whole code area, or the first bytes, byte for byte.
  r = tolvar({"read", "-o", (dir / "all.bin").string(), "--part", "ZR32K1A"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string all = slurp(dir / "all.bin");
  ASSERT_EQ(all.size(), 0x10000u);
  EXPECT_EQ(all.substr(0, image.size()), image);
  EXPECT_EQ(all.find_first_not_of('\xFF', image.size()), std::string::npos);
  r = tolvar({"read", "--output=" + (dir / "head.bin").string(), "-p", "ZR32K1A", "--length", "0x10"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(dir / "head.bin"), image.substr(0, 16));
  // Any part of the code area: command 30 carries the address.
  r = tolvar({"read", "-o", (dir / "mid.bin").string(), "-p", "ZR32K1A", "--address", "0x12C", "--length", "20"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(dir / "mid.bin"), image.substr(0x12C, 20));
  EXPECT_TRUE(r.says("Read ok: 20 bytes from 0x0000012C into ")) << r.out;
  r = tolvar({"read", "-o", (dir / "tail.bin").string(), "-p", "ZR32K1A", "--address", "65530"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(dir / "tail.bin"), std::string(6, '\xFF'));
  EXPECT_EQ(target().optionBytes, options) << "reading writes nothing";

  r = tolvar({"erase", "--part", "ZR32K1A"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.says("Pass !: Erase ok: the chip is erased (65536 bytes read back blank).")) << r.out;
  brisa::sim::TargetState t = target();
  EXPECT_TRUE(std::all_of(t.flash.begin(), t.flash.end(), [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(t.optionBytes, options) << "the erase writes no option bytes";
  EXPECT_FALSE(t.linkOpen);

  // Now the target differs from the file: the first address, both bytes, the count.
  r = tolvar({"verify", kBlink, "--part", "ZR32K1A"});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_TRUE(r.says("Error !: Checksum failed !")) << r.err;
  size_t differing = 0;
  for (char c : image) differing += uint8_t(c) != 0xFF;
  EXPECT_TRUE(r.says(format("tolvar verify: the read-back differs at 0x00000000: expected 0x%02X, read 0xFF (%zu "
                            "bytes differ)",
                            unsigned(uint8_t(image[0])), differing)))
      << r.err;
  EXPECT_FALSE(target().linkOpen) << "a difference still ends the link";
  EXPECT_EQ(target().flash[0], 0xFF) << "verify writes nothing";
  EXPECT_TRUE(sim->complaints().empty()) << sim->complaints().front();
}

TEST_F(CliProgramTest, VerifyReadAndEraseFailuresAndBadInput) {
  struct Case {
    const char* what;
    std::vector<std::string> faults;
    std::vector<std::string> args;
    int status;
    const char* text;
  };
  const std::string out = (dir / "out.bin").string();
  const std::vector<Case> cases = {
      {"erase refused", {"13:status:4"}, {"erase", "--part", "ZR32K1A"}, 4, "Error occured !: Erase Chip Fail!"},
      {"erase: wrong part", {"35:status:5"}, {"erase", "--part", "ZR32K1A"}, 4, "Target is not \"ZR32K1A\" !"},
      {"read unanswered", {"30:silent"}, {"read", "-o", out, "--part", "ZR32K1A"}, 4,
       "tolvar read: stopped: command 30 (read back the code) got no valid answer"},
      {"verify unanswered", {"30:silent"}, {"verify", kBlink, "--part", "ZR32K1A"}, 4,
       "tolvar verify: stopped: command 30 (read back the code) got no valid answer"},
      {"verify: link start refused", {"37:token"}, {"verify", kBlink, "--part", "ZR32K1A"}, 4,
       "command 37 (link start) got no valid answer"},
      {"read: length zero", {}, {"read", "-o", out, "--part", "ZR32K1A", "--length", "0"}, 2, "--length must be 1 to 65536"},
      {"read: length beyond the part", {}, {"read", "-o", out, "--part", "ZR32K1A", "--length", "65537"}, 2,
       "--length must be 1 to 65536"},
      {"read: beyond the part from an address", {}, {"read", "-o", out, "-p", "ZR32K1A", "--address", "0xFFF0", "--length", "17"},
       2, "--length must be 1 to 16 (the part's code area from 0xFFF0)"},
      {"read: address beyond the part", {}, {"read", "-o", out, "-p", "ZR32K1A", "--address", "0x10000"}, 2,
       "--address must be below 0x10000"},
      {"read: length not a number", {}, {"read", "-o", out, "--part", "ZR32K1A", "--length", "12k"}, 2,
       "--length needs a number of bytes"},
      {"read: output is a folder", {}, {"read", "-o", dir.string(), "--part", "ZR32K1A"}, 2, "is a folder, not a file; nothing was read"},
      {"read: no output", {}, {"read", "--part", "ZR32K1A"}, 2, "-o is missing"},
      {"erase: no part", {}, {"erase"}, 2, "--part is missing"},
      {"verify: no part", {}, {"verify", kBlink}, 2, "--part is missing"},
      {"erase: unknown part", {}, {"erase", "--part", "XX99"}, 2, "no part matches \"XX99\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startSim(c.faults);
    Outcome r = tolvar(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(r.says(c.text)) << r.err;
    EXPECT_FALSE(r.says("Pass !")) << r.out;
    // Command 4 ends the link, but where Update Target leaves it to the
    // next link start (a part the target is not).
    if (c.faults.empty() || c.faults[0] != "35:status:5") { EXPECT_FALSE(target().linkOpen); }
    EXPECT_FALSE(fs::exists(out));
    sim->stop();
    sim.reset();
  }
  Outcome r = tolvar({"erase", "--part", "ZR32K1A"});  // no simulator: the real bus, no adapter here
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(r.says("Brisa is not exist !")) << r.err;
}

// A project file gives the part, the option bytes and the code; named .zpf
// or not, its trailer never reaches the target.
TEST_F(CliProgramTest, ProgramsAndVerifiesAProjectFile) {
  startSim();
  std::string code(300, '\0');
  for (size_t i = 0; i < code.size(); ++i) code[i] = char(i * 7 + 1);
  std::ofstream((dir / "app.bin").string(), std::ios::binary) << code;
  const std::string job = (dir / "job.zpf").string();
  ASSERT_EQ(tolvar({"zpf", "save", job, "--part", "zr32k1a", (dir / "app.bin").string(), "--option", "SWDP=on"})
                .status,
            0);
  Outcome r = tolvar({"program", job, "--json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\"format\":\"project\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"part\":\"ZR32K1A\""), std::string::npos) << r.out;
  brisa::sim::TargetState t = target();
  EXPECT_EQ(std::string(t.flash.begin(), t.flash.begin() + 300), code);
  EXPECT_EQ(t.flash[300], 0xFF) << "the trailer is not code";
  const std::vector<uint8_t> projectOptions = t.optionBytes;

  // The same project under another name, found by its content.
  fs::copy_file(job, dir / "job.bin");
  ASSERT_EQ(tolvar({"erase", "-p", "ZR32K1A"}).status, 0);
  r = tolvar({"program", (dir / "job.bin").string(), "--part", "ZR32K1A"});
  ASSERT_EQ(r.status, 0) << r.err;
  t = target();
  EXPECT_EQ(std::string(t.flash.begin(), t.flash.begin() + 300), code);
  EXPECT_EQ(t.flash[300], 0xFF);
  EXPECT_EQ(t.optionBytes, projectOptions);
  EXPECT_EQ(tolvar({"verify", job}).status, 0);

  // Another part than the project's, or an IAP address, is refused.
  r = tolvar({"program", job, "--part", "ZR32K1B"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(r.says("job.zpf is a project for ZR32K1A, not for the part --part names")) << r.err;
  r = tolvar({"program", job, "--iap", "8000"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(r.says("--iap does not apply to a project file")) << r.err;
}

}  // namespace
