// tolvar offline as users run it: the job lands in the simulated adapter's
// off-line store with the dialog's rules applied to the options, and each
// kind of failure has its exit status.
#include <gtest/gtest.h>

#include "tests/e2e/tolvar_run.h"
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sim_server.h"
#include "tests/sim_transport.h"

namespace {

namespace fs = std::filesystem;

// Runs the built tolvar program against a simulated adapter and checks exit status, printed text
// and what ended up in the adapter's off-line store. The fixture gives a test its own scratch
// folder, which holds the simulator's socket and the files the runs read or write. A test starts
// the simulator, launches tolvar through the fixture, then takes a snapshot of the simulated
// target to compare with the input. Without a started simulator the same launch exercises the
// no-adapter path, so the loops drop theirs before the next round.
const std::string kBlink = std::string(TOLVAR_FIXTURES) + "/../../samples/blink.hex";

using tolvar::test::Outcome;
using tolvar::test::slurp;

// Reads n bytes from offset at, lowest byte first: E0 FF 00 00 gives 0xFFE0. The result has 32
// bits, so n may be at most 4. A header that is too short makes at() throw, which fails the test
// instead of reading past the end.
uint32_t le(const std::vector<uint8_t>& b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint32_t(b.at(at + i)) << (8 * i);
  return v;
}

class OfflineCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run side by side out of each other's folder.
    dir = fs::temp_directory_path() / ("tolvar-offline-cli-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A leftover folder under the same name would otherwise bring old files into this run.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The socket lives in dir, so the server stops before the folder goes. Tests that dropped
    // their simulator, or never started one, leave sim null here.
    if (sim) sim->stop();
    fs::remove_all(dir);
  }
  // Takes the configuration by value, so setting rejoinMs leaves the caller's copy alone. Call it
  // with no simulator running: the socket path is the same for every start within a test.
  void startSim(brisa::sim::Config config = {}) {
    config.rejoinMs = 20;
    sim = std::make_unique<brisa::sim::SimServer>(config);
    sim->setLog([](const std::string&) {});
    ASSERT_EQ(sim->start(tolvar::test::simListenEndpoint((dir / "sim.sock").string())), 0u);
  }
  brisa::sim::TargetState target() const {
    // The lambda returns by value, so the caller holds a copy that stays valid after the simulator
    // stops. Needs a started simulator.
    return sim->inspect([](const brisa::sim::Adapter& a) { return a.target(); });
  }
  // The built tolvar, with BRISA_SIM_SOCKET naming our simulator (unset
  // without one).
  Outcome tolvar(const std::vector<std::string>& args) {
    return ::tolvar::test::runTolvar(
        dir, args, {{"BRISA_SIM_SOCKET", sim ? std::optional<std::string>(sim->socketPath()) : std::nullopt}});
  }

  fs::path dir;
  std::unique_ptr<brisa::sim::SimServer> sim;
};

TEST_F(OfflineCli, StoresTheJobWithTheDialogsRulesApplied) {
  startSim();
  // The expected code comes from tolvar's own image command for the same part, so the stored bytes
  // can be compared in full without a second hex parser here.
  Outcome image = tolvar({"image", "--part", "zr32k1a", "-o", (dir / "blink.bin").string(), kBlink});
  ASSERT_EQ(image.status, 0) << image.err;
  const std::string code = slurp(dir / "blink.bin");

  // Two values need correcting: 70000 is above the limit of 65530, and FFE3 is lowered to FFE0.
  // Both are reported on the error stream, yet the job still succeeds with status 0.
  Outcome r = tolvar({"offline", kBlink, "--part", "zr32k1a", "--max-counter", "70000", "--serial-string", "LOT-42",
                  "--serial-address", "FFE3", "--auto-increment"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Pass !: Update Programmer ok !"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("between 0 and 65530"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("serial address 0000FFE3 became 0000FFE0"), std::string::npos) << r.err;

  brisa::sim::TargetState t = target();
  EXPECT_EQ(std::string(t.offlineCode.begin(), t.offlineCode.end()), code);
  const std::vector<uint8_t>& h = t.offlineHeader;
  ASSERT_EQ(h.size(), 77u);  // ZR32K1A has 8 option bytes
  // The header carries its own total length in bytes 2 and 3.
  EXPECT_EQ(le(h, 2, 2), 77u);
  EXPECT_EQ(le(h, 5, 2), 43u);
  EXPECT_EQ(le(h, 19, 4), code.size());
  EXPECT_EQ(h[36], 3);  // enabled, auto increment
  EXPECT_EQ(le(h, 37, 4), 0xFFE0u);
  // The field is twelve bytes: six characters, a zero, then five blanks. The explicit 12 is needed
  // because the literal would otherwise end at its zero.
  EXPECT_EQ(std::string(h.begin() + 41, h.begin() + 53), std::string("LOT-42\0     ", 12));
  EXPECT_EQ(le(h, 61, 2), 65530u);
  // The option byte count sits at 68 and the header ends 8 bytes after it: 69 + 8 = 77.
  EXPECT_EQ(h[68], 8);
  EXPECT_TRUE(sim->complaints().empty());
}

// A project file gives the part, the option bytes and the code of the job.
TEST_F(OfflineCli, StoresTheJobOfAProjectFile) {
  startSim();
  std::string code(200, '\0');
  // With 200 positions below 256, the XOR gives 200 different byte values, so a shifted or
  // truncated copy cannot compare equal.
  for (size_t i = 0; i < code.size(); ++i) code[i] = char(i ^ 0x5A);
  // The temporary stream closes at the end of this statement, so the file is complete before
  // tolvar reads it.
  std::ofstream((dir / "app.bin").string(), std::ios::binary) << code;
  const std::string job = (dir / "job.zpf").string();
  ASSERT_EQ(tolvar({"zpf", "save", job, "-p", "ZR32K1A", (dir / "app.bin").string(), "--option", "SWDP=on"}).status, 0);
  // No --part here: the part has to come from the project file.
  Outcome r = tolvar({"offline", job, "--max-counter", "10"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Pass !: Update Programmer ok !"), std::string::npos) << r.out;
  brisa::sim::TargetState t = target();
  EXPECT_EQ(std::string(t.offlineCode.begin(), t.offlineCode.end()), code) << "the code without the trailer";
  EXPECT_EQ(le(t.offlineHeader, 19, 4), code.size());
  EXPECT_TRUE(sim->complaints().empty());
}

TEST_F(OfflineCli, ExitStatusesAndHelp) {
  Outcome help = tolvar({"offline", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--max-counter N"), std::string::npos);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);

  // sim says whether a simulator runs at all; offlineStore and firmwareShift only matter when it
  // does. text may appear on either output stream.
  struct Case {
    const char* name;
    bool sim;
    bool offlineStore;
    int firmwareShift;
    std::vector<std::string> args;
    int status;
    const char* text;
  };
  // Status 2 covers bad arguments, 3 a missing adapter, 4 a failed store and 6 differing firmware.
  // The long serial string has 13 letters, one over the limit.
  const std::vector<Case> cases = {
      {"counter missing", true, true, 0, {"--part", "zr32k1a"}, 2, "--max-counter is missing"},
      {"counter not a number", true, true, 0, {"--part", "zr32k1a", "--max-counter", "12x"}, 2, "decimal number"},
      {"string too long", true, true, 0, {"--part", "zr32k1a", "--max-counter", "1", "--serial-string", "ABCDEFGHIJKLM"}, 2, "at most 12"},
      {"string and number", true, true, 0, {"--part", "zr32k1a", "--max-counter", "1", "--serial-string", "A", "--serial-number", "1"}, 2, "not both"},
      {"unknown part", true, true, 0, {"--part", "qq99", "--max-counter", "1"}, 2, "no part matches"},
      {"no adapter", false, true, 0, {"--part", "zr32k1a", "--max-counter", "1"}, 3, "Brisa is not exist !"},
      {"no off-line store", true, false, 0, {"--part", "zr32k1a", "--max-counter", "1"}, 4, "Update Programmer failed !"},
      {"firmware differs", true, true, 1, {"--part", "zr32k1a", "--max-counter", "1"}, 6, "Unmatched firmware version"},
      // --yes never starts a firmware update; the hint names the command that does.
      {"firmware differs, --yes", true, true, 1, {"--part", "zr32k1a", "--max-counter", "1", "--yes"}, 6,
       "tolvar firmware --update does"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sim) {
      brisa::sim::Config config;
      config.offline = c.offlineStore;
      config.firmwareMajor = uint8_t(config.firmwareMajor + c.firmwareShift);
      startSim(config);
    }
    std::vector<std::string> args = {"offline", kBlink};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = tolvar(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << r.out << r.err;
    if (sim) {
      // A refused or failed job must leave nothing behind in the store.
      EXPECT_TRUE(target().offlineCode.empty());
      sim->stop();
      // Clearing the pointer makes the next run start with BRISA_SIM_SOCKET unset, which the "no
      // adapter" case depends on.
      sim.reset();
    }
  }

  // A job that cannot be read back is not verified; a status the dialog's
  // rules leave silent is named with its command.
  const std::pair<const char*, const char*> faults[] = {
      {"33:silent", "Update Programmer failed !\nReading the stored code back from Brisa failed"},
      {"28:status:4", "Update Programmer stopped: command 28 (store the off-line code) answered status 4"},
  };
  for (const auto& [fault, text] : faults) {
    SCOPED_TRACE(fault);
    brisa::sim::Config config;
    // The dereference needs a fault text that parses.
    config.faults.push_back(*brisa::sim::parseFault(fault, nullptr));
    startSim(config);
    Outcome r = tolvar({"offline", kBlink, "--part", "zr32k1a", "--max-counter", "1"});
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    // A fault after or during storing must not be reported as success as well.
    EXPECT_EQ(r.out.find("Update Programmer ok !"), std::string::npos) << r.out;
    sim->stop();
    sim.reset();
  }

  fs::path empty = dir / "empty.bin";
  // Opening for output and closing at once creates a file of zero length.
  std::ofstream(empty).close();
  startSim();
  Outcome r = tolvar({"offline", empty.string(), "--part", "zr32k1a", "--max-counter", "1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("File size is zero !"), std::string::npos) << r.err;
}

}  // namespace
