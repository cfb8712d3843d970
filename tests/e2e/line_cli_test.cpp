// A production line: tolvar program --all (and several --probe) against four
// simulated adapters, one of them faulty: each position's result, the
// summary, the exit status and the JSON documents; --repeat following the
// targets as they are changed, with its log, and Ctrl-C between rounds.
// tolvar-test-timeout: 120
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/firmware_update.h"
#include "sim/sim_server.h"
#include "tests/e2e/tolvar_run.h"

namespace {

namespace fs = std::filesystem;
using tolvar::test::Outcome;

// Passed to tolvar exactly as written, "/../.." included, because the dry-run and skip-unchanged
// tests look for this same string in the program's messages.
const std::string kBlink = std::string(TOLVAR_FIXTURES) + "/../../samples/blink.hex";
// Goes into the configuration of each simulated adapter. The commands name the part as ZR32K1A, so
// the two have to change together.
constexpr uint16_t kZr32k1aIndex = 43;

// Counts only lines that end in a newline: "a\nb" gives just "a". Tests poll logs while tolvar is
// still writing them, so a half-written last line must not count yet. Empty lines are kept.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// parse() throws on a line that is not JSON, so a stray message on standard output fails the test
// as well.
std::vector<nlohmann::json> jsonLines(const std::string& text) {
  std::vector<nlohmann::json> out;
  for (const std::string& line : linesOf(text)) out.push_back(nlohmann::json::parse(line));
  return out;
}

// Waits until ready() holds, in short real steps, at most 30 s.
template <typename F>
bool eventually(F ready) {
  // The steady clock keeps the limit right when the system time is set. ready() is asked before
  // the deadline is looked at, so a condition that holds already costs no sleep, and one that
  // comes true during the last sleep still counts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The simulators run inside the test process while tolvar runs as a program of its own, so a test
// can look into an adapter or change its target in the middle of a run. adapter() appends to sims
// and sockets together: index i means the same adapter in both, and that order is the order of the
// positions.
class LineCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A short name: the adapters' sockets lie in it, and a socket's path
    // has room for 107 bytes however long the temporary folder's is.
    static int tests = 0;
    // The process number keeps test programs that run side by side apart, the counter the tests
    // within one program, as in "tolvar-line-4711-2".
    dir = fs::temp_directory_path() / ("tolvar-line-" + std::to_string(getpid()) + "-" + std::to_string(++tests));
    // An earlier process with the same number may have left a folder behind, and its files would
    // mix with this test's.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The servers stop first, because their sockets lie in the folder that is removed next.
    for (auto& s : sims) s->stop();
    fs::remove_all(dir);
  }

  // Adds a simulated adapter with this serial number and faults.
  brisa::sim::SimServer& adapter(const std::string& serial, const std::vector<std::string>& faults = {},
                                 const std::function<void(brisa::sim::Config&)>& tweak = {}) {
    brisa::sim::Config config;
    config.partIndex = kZr32k1aIndex;
    config.rejoinMs = 20;
    config.serial = serial;
    // Runs after the defaults, so a tweak can replace them. The socket's file name below still
    // follows the serial argument, not what the tweak put into config.
    if (tweak) tweak(config);
    std::string why;
    // Each fault must be a text that parseFault accepts, since its result is used directly.
    for (const std::string& f : faults) config.faults.push_back(*brisa::sim::parseFault(f, &why));
    // Held by pointer so that the reference returned here stays good when the vector grows. It
    // ends when a test clears sims.
    sims.push_back(std::make_unique<brisa::sim::SimServer>(config));
    sims.back()->setLog([](const std::string&) {});
    sockets.push_back((dir / (serial + ".sock")).string());
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile in a
    // function that returns a reference.
    EXPECT_EQ(sims.back()->start(sockets.back()), 0u);
    return *sims.back();
  }
  // Four adapters; SN0004 reads back the byte at 0x12C of the image inverted.
  void fourWithOneFaulty(const std::string& fault = "30:flip:0x12C") {
    // The sound adapters take indexes 0 to 2 and the faulty one index 3; the loops over the first
    // three positions rely on this.
    for (const char* serial : {"SN0001", "SN0002", "SN0003"}) adapter(serial);
    adapter("SN0004", {fault});
  }

  tolvar::test::EnvChanges env() const {
    std::string all;
    // Joins the paths with colons and puts none in front of the first: "a.sock:b.sock".
    for (const std::string& s : sockets) all += (all.empty() ? "" : ":") + s;
    // Both folders point into the test's own, so what the programs put there stays apart from
    // other runs and goes away in TearDown.
    return {{"BRISA_SIM_SOCKET", all},
            {"BRISA_ADAPTER", std::nullopt},
            {"TMPDIR", dir.string()},
            {"XDG_RUNTIME_DIR", dir.string()}};
  }
  // The environment is built anew for each run, so adapters added between two runs are seen by the
  // second.
  Outcome tolvar(const std::vector<std::string>& args) { return tolvar::test::runTolvar(dir, args, env()); }
  // Looks at the first flash byte only. A blank part reads 0xFF there and blink.hex puts another
  // value in it, so this tells that programming began, not that the whole image is right.
  bool programmed(size_t i) const {
    return sims[i]->inspect([](const brisa::sim::Adapter& a) { return a.target().flash[0] != 0xFF; });
  }

  fs::path dir;
  // Runs one entry ahead of sims while a test lets tolvar wait for an adapter that does not exist
  // yet.
  std::vector<std::string> sockets;
  std::vector<std::unique_ptr<brisa::sim::SimServer>> sims;
};

// The fault spoils only what SN0004 reads back, so its position fails at the comparison, and the
// exit status of the whole line is that one position's 5.
TEST_F(LineCliTest, ProgramAllRunsEveryPositionAndTellsEach) {
  fourWithOneFaulty();
  Outcome r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--all"});
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(programmed(i)) << i;
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i], "SN000" + std::to_string(i + 1) + "      passed");
  EXPECT_EQ(lines[3], "SN0004      failed: verify mismatch at 0x0000012C");
  // The detailed error goes to standard error under the position's name; standard output keeps to
  // one line per position, as the count of 4 above demands.
  EXPECT_NE(r.err.find("SN0004: Error !: Checksum failed !"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("3 passed, 1 failed: position SN0004 verify mismatch at 0x0000012C\n"), std::string::npos)
      << r.err;

  // The same under --json: every event names its position, one result per
  // position with its adapter, and the summary closes.
  for (auto& s : sims) s->change([](brisa::sim::Adapter& a) { a.insertTarget(); });
  // All four hold fresh blank targets by now, so this run has to program them again and cannot
  // pass on what the first one left.
  r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--all", "--json"});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<nlohmann::json> events = jsonLines(r.out);
  ASSERT_FALSE(events.empty());
  std::map<std::string, nlohmann::json> results;
  // Stops before the last document, which is the summary of the line and is checked by itself
  // below.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    ASSERT_TRUE(events[i].contains("position")) << events[i];
    // Keyed by position, so the size of 4 checked below shows that none is missing.
    if (events[i]["event"] == "position") results[events[i]["position"]] = events[i];
  }
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results["SN0002"]["ok"], true);
  EXPECT_EQ(results["SN0002"]["adapter"]["serial"], "SN0002");
  // SN0002 was added second, so its socket is the one at index 1.
  EXPECT_EQ(results["SN0002"]["adapter"]["location"], sockets[1]);
  EXPECT_EQ(results["SN0004"]["exit"], 5);
  EXPECT_EQ(results["SN0004"]["outcome"], "verify mismatch");
  // The address is a number in JSON, 300 here, where the text messages write 0x0000012C.
  EXPECT_EQ(results["SN0004"]["mismatch"]["address"], 0x12C);
  const nlohmann::json& last = events.back();
  EXPECT_EQ(last["event"], "result");
  EXPECT_EQ(last["ok"], false);
  EXPECT_EQ(last["exit"], 5);
  EXPECT_EQ(last["positions"], 4);
  EXPECT_EQ(last["passed"], 3);
  EXPECT_EQ(last["failed"], 1);
  EXPECT_EQ(last["summary"], "3 passed, 1 failed: position SN0004 verify mismatch at 0x0000012C");
}

// Each case lets SN0004 fail at another step and checks that the three others are still programmed
// and that the summary carries that step's own message.
TEST_F(LineCliTest, EachFaultEndsItsOwnPositionWithItsStatus) {
  struct Case {
    std::string fault;
    int status;
    // What the summary says after "3 passed, 1 failed: ".
    std::string detail;
  } cases[] = {
      {"37:silent", 4, "position SN0004 command 37 (link start) got no valid answer"},
      {"25:drop:1024", 4,
       "position SN0004 Update Target failed ! (command 25 (program code) got no valid answer: The device is not "
       "connected.)"},
      {"35:status:5", 4, "position SN0004 Target is not \"ZR32K1A\" !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // The next four adapters use the same serial numbers and so the same socket paths: the old
    // servers have to let go of them first. Both lists are emptied together, or the indexes would
    // no longer match.
    for (auto& s : sims) s->stop();
    sims.clear();
    sockets.clear();
    fourWithOneFaulty(c.fault);
    const Outcome r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--all"});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(programmed(i)) << i;
    EXPECT_NE(r.err.find("3 passed, 1 failed: " + c.detail), std::string::npos) << r.err;
  }
}

TEST_F(LineCliTest, ProbesNameTheLineByPrefix) {
  fourWithOneFaulty();
  // Two positions by unique beginnings, any letter case; the others untouched.
  Outcome r = tolvar({"verify", kBlink, "--part", "ZR32K1A", "--probe", "sn0001", "--probe", "SN0003"});
  EXPECT_EQ(r.status, 5) << r.out << r.err;  // blank targets: verify finds the difference
  // A blank target differs from the image at its very first byte, hence address 0.
  EXPECT_NE(r.out.find("SN0001      failed: verify mismatch at 0x00000000"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SN0003      failed"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SN0002"), std::string::npos) << r.out;

  // An ambiguous beginning is refused, naming what it could mean; nothing runs.
  r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--probe", "sn000", "--probe", "SN0001"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("--probe \"sn000\" is ambiguous: it begins the serial numbers SN0001 SN0002 SN0003 SN0004"),
            std::string::npos)
      << r.err;
  // "SN0001" alone was a clear choice, yet its target is still blank: the probes are all resolved
  // before a position starts.
  EXPECT_FALSE(programmed(0));

  // A position that is not there fails alone.
  r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--probe", "SN0002", "--probe", "XY9"});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  // The missing XY9 sets the exit status to 3 but does not keep SN0002 from being programmed.
  EXPECT_TRUE(programmed(1));
  EXPECT_NE(r.err.find("1 passed, 1 failed: position XY9 no adapter matches \"XY9\""), std::string::npos) << r.err;

  // One adapter alone is chosen the same way.
  r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--probe", "sn0003"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(programmed(2));
  // "Sn" begins all four serial numbers, so the erase has no single adapter to go to.
  r = tolvar({"erase", "--part", "ZR32K1A", "--probe", "Sn"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("tolvar erase: --probe \"Sn\" is ambiguous"), std::string::npos) << r.err;
  // SN0003 still holds the image from the run before, so the refused erase did not reach it.
  EXPECT_TRUE(programmed(2));

  // --all and --probe do not go together; --sim is no line.
  r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--all", "--probe", "SN0001"});
  EXPECT_EQ(r.status, 2) << r.err;
  r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--all", "--sim"});
  EXPECT_EQ(r.status, 2) << r.err;
}

TEST_F(LineCliTest, DryRunSaysWhatWouldBeDoneAndSendsNoReport) {
  fourWithOneFaulty();
  // Adds up the reports that all the simulators have received since they started. A total of 0
  // after several runs therefore covers every one of those runs.
  auto reports = [&] {
    uint64_t n = 0;
    for (auto& s : sims) n += s->inspect([](const brisa::sim::Adapter& a) { return a.featureReports(); });
    return n;
  };
  // Ends with 0 although SN0004 is faulty: its fault shows only in data read back, and a dry run
  // reads none.
  Outcome r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--all", "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("tolvar program: dry run: would erase the chip, program " + kBlink +
                       " (2048 bytes, checksum 0xAE41) into ZR32K1A, read it back and compare it, and write the "
                       "option bytes "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("on 4 positions: SN0001 (at " + sockets[0] + "), SN0002"), std::string::npos) << r.out;
  r = tolvar({"erase", "--part", "ZR32K1A", "--probe", "sn0002", "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("would erase the chip of ZR32K1A and check that its "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", on SN0002 (at " + sockets[1] + "); no adapter was opened"), std::string::npos) << r.out;
  EXPECT_EQ(reports(), 0u);

  // What would not hold is refused as the run itself would refuse it.
  struct Case {
    // The statuses follow the real runs: "SN" begins four serial numbers and is ambiguous, 2,
    // while "QQ" begins none and finds no adapter, 3.
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"program", kBlink, "--part", "ZR32K1A", "--dry-run"}, 2, "4 adapters are connected"},
      {{"program", kBlink, "--part", "ZR32K1A", "--probe", "SN", "--dry-run"}, 2, "is ambiguous"},
      {{"program", kBlink, "--part", "ZR32K1A", "--probe", "QQ", "--dry-run"}, 3, "no adapter matches \"QQ\""},
      {{"program", kBlink, "--part", "ZR32K1A", "--all", "--option", "NOSUCH=on", "--dry-run"}, 2,
       "the part has no option \"NOSUCH\""},
      {{"program", kBlink, "--part", "NOPART", "--all", "--dry-run"}, 2, "NOPART"},
  };
  for (const Case& c : cases) {
    r = tolvar(c.args);
    EXPECT_EQ(r.status, c.status) << c.says << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // Still 0 after the refused runs too, since the counters were never reset.
  EXPECT_EQ(reports(), 0u);
}

TEST_F(LineCliTest, SkipUnchangedSendsNoEraseToATargetThatHoldsTheImage) {
  for (const char* serial : {"SN0001", "SN0002"}) adapter(serial);
  // How often adapter i has taken a command since its simulator started. The count goes on when a
  // target is changed, so the expected numbers below add up over the runs: 13 is the erase, 25 the
  // programming, 26 the option bytes.
  auto taken = [&](size_t i, uint8_t command) {
    return sims[i]->inspect([command](const brisa::sim::Adapter& a) { return a.commandsTaken(command); });
  };
  // Puts the image into both targets and brings each erase count to 1; the later counts start from
  // here.
  ASSERT_EQ(tolvar({"program", kBlink, "--part", "ZR32K1A", "--all"}).status, 0);
  sims[1]->change([](brisa::sim::Adapter& a) { a.insertTarget(); });  // SN0002 gets a blank part
  Outcome r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--all", "--skip-unchanged"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(taken(0, 13), 1u);  // erase and program only the first time
  EXPECT_EQ(taken(0, 25), 1u);
  EXPECT_EQ(taken(0, 26), 2u);  // the option bytes each time
  // One erase from the first run and one for the blank part, while SN0001 beside it stayed at 1.
  EXPECT_EQ(taken(1, 13), 2u);
  EXPECT_TRUE(programmed(1));

  // One adapter alone, the same way; what differs is programmed.
  r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--probe", "SN0001", "--skip-unchanged"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("the target holds " + kBlink + " already: no erase, no programming"), std::string::npos) << r.err;
  EXPECT_EQ(taken(0, 13), 1u);
  // A blank part no longer holds the image, so the same command must now erase and program: the
  // erase count goes from 1 to 2.
  sims[0]->change([](brisa::sim::Adapter& a) { a.insertTarget(); });
  r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--probe", "SN0001", "--skip-unchanged"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(taken(0, 13), 2u);
  EXPECT_TRUE(programmed(0));
}

TEST_F(LineCliTest, WaitTakesTheAdapterOnceItIsFreeOrThere) {
  adapter("SN0001", {"13:slow:1500"});  // the first program holds it through its erase
  auto erases = [&] { return sims[0]->inspect([](const brisa::sim::Adapter& a) { return a.commandsTaken(13); }); };
  auto holder = tolvar::test::startTolvar(dir, {"program", kBlink, "--part", "ZR32K1A"}, env(), "-holder");
  // Once the erase has been taken, the first program surely holds the adapter, and it keeps it for
  // the 1.5 s until the answer. Starting the second program earlier would leave it to chance which
  // of them gets there first.
  ASSERT_TRUE(eventually([&] { return erases() == 1; }));
  Outcome r = tolvar({"program", kBlink, "--part", "ZR32K1A"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("busy"), std::string::npos) << r.err;
  r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--wait"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("tolvar program: waiting for the adapter to be free ..."), std::string::npos) << r.err;
  EXPECT_EQ(tolvar::test::finishTolvar(holder).status, 0);
  // One erase by the holder and one by the run that waited; the run refused as busy sent none.
  EXPECT_EQ(erases(), 2u);

  // An adapter plugged in while tolvar waits for it.
  sockets.push_back((dir / "SN0009.sock").string());
  // The program gets its environment at its start, so the socket's path has to be in the list
  // before a simulator listens on it.
  auto waiting = tolvar::test::startTolvar(dir, {"erase", "--part", "ZR32K1A", "--probe", "SN0009", "--wait=60"}, env(),
                                           "-waiting");
  ASSERT_TRUE(eventually([&] { return tolvar::test::slurp(waiting.err).find("to be connected") != std::string::npos; }));
  // adapter() appends the same path again. Without this it would stand in the list twice, and
  // sockets and sims would no longer match by index.
  sockets.pop_back();
  adapter("SN0009");
  r = tolvar::test::finishTolvar(waiting);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sims[1]->inspect([](const brisa::sim::Adapter& a) { return a.commandsTaken(13); }), 1u);

  // The time to wait has to be a number; anything else is a usage error.
  r = tolvar({"erase", "--part", "ZR32K1A", "--wait=soon"});
  EXPECT_EQ(r.status, 2) << r.err;
}

TEST_F(LineCliTest, WaitOnALineTakesEachAdapterOnceItIsFreeOrThere) {
  adapter("SN0001", {"13:slow:2500"});  // the other program holds it through its erase
  adapter("SN0002");
  auto erases = [&](size_t i) {
    return sims[i]->inspect([](const brisa::sim::Adapter& a) { return a.commandsTaken(13); });
  };
  // Starts an erase on SN0001 and returns while the adapter is still busy with it. The caller gets
  // the running program and has to end it with finishTolvar().
  auto hold = [&](const char* suffix) {
    auto holder = tolvar::test::startTolvar(dir, {"erase", "--part", "ZR32K1A", "--probe", "SN0001"}, env(), suffix);
    const uint64_t before = erases(0);
    EXPECT_TRUE(eventually([&] { return erases(0) == before + 1; }));
    return holder;
  };
  // Without --wait the held adapter is left out, or its position fails at once.
  auto holder = hold("-holder1");
  // --all takes whatever adapters are free, so a busy one is left out and the run still ends with
  // 0. Named by --probe, as in the next run, the same adapter is a position that must be served,
  // and the status is 3.
  Outcome r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--all"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("SN0001 is left out: busy: another program is using it"), std::string::npos) << r.err;
  r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--probe", "SN0001", "--probe", "SN0002"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("1 passed, 1 failed: position SN0001 "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("is busy: another program is using it"), std::string::npos) << r.err;
  EXPECT_EQ(tolvar::test::finishTolvar(holder).status, 0);
  // The holder only erased, and neither of the two runs got to the adapter, so the target is still
  // blank.
  EXPECT_FALSE(programmed(0));

  // With it, the position waits until the other program lets the adapter go.
  for (auto line : {std::vector<std::string>{"--all"}, std::vector<std::string>{"--probe", "SN0001", "--probe", "sn0002"}}) {
    // The holder of the pass before has ended, so each way of naming the line needs a new one.
    holder = hold("-holder2");
    std::vector<std::string> args{"program", kBlink, "--part", "ZR32K1A", "--wait=60"};
    args.insert(args.end(), line.begin(), line.end());
    r = tolvar(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("SN0001: waiting for the adapter to be free"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("2 passed"), std::string::npos) << r.out;
    EXPECT_EQ(tolvar::test::finishTolvar(holder).status, 0);
    EXPECT_TRUE(programmed(0));
    // A blank part again, so that programmed(0) in the next pass can only come from that pass.
    sims[0]->change([](brisa::sim::Adapter& a) { a.insertTarget(); });
  }

  // A position whose adapter is plugged in while the line waits for it.
  sockets.push_back((dir / "SN0009.sock").string());
  auto waiting = tolvar::test::startTolvar(
      dir, {"program", kBlink, "--part", "ZR32K1A", "--probe", "SN0002", "--probe", "SN0009", "--wait=60"}, env(),
      "-waiting");
  // Plugging the adapter in before this message appears would test an ordinary start and not the
  // waiting.
  ASSERT_TRUE(eventually([&] {
    return tolvar::test::slurp(waiting.err).find("SN0009: waiting for the adapter to be connected") != std::string::npos;
  }));
  // Taken out because adapter() adds the path itself.
  sockets.pop_back();
  adapter("SN0009");
  r = tolvar::test::finishTolvar(waiting);
  EXPECT_EQ(r.status, 0) << r.err;
  // SN0009 is the third simulator of this test, hence index 2.
  EXPECT_TRUE(programmed(2));

  // A wait that ends before the adapter comes fails that position alone.
  r = tolvar({"program", kBlink, "--part", "ZR32K1A", "--probe", "SN0002", "--probe", "SN0008", "--wait=0.5"});
  // Half a second passes without an SN0008, and the position then fails as it would without
  // --wait. SN0002 does not suffer from it.
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("1 passed, 1 failed: position SN0008 no adapter matches \"SN0008\""), std::string::npos)
      << r.err;
}

TEST_F(LineCliTest, EraseAllLeavesEveryTargetBlank) {
  for (const char* serial : {"SN0001", "SN0002"}) adapter(serial);
  // The targets have to hold something first, or finding them blank at the end would prove
  // nothing.
  ASSERT_EQ(tolvar({"program", kBlink, "--part", "ZR32K1A", "--all"}).status, 0);
  const Outcome r = tolvar({"erase", "--part", "ZR32K1A", "--all"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2 passed"), std::string::npos) << r.out;
  EXPECT_FALSE(programmed(0));
  EXPECT_FALSE(programmed(1));
}

TEST_F(LineCliTest, RepeatFollowsEachNewTargetAndLogsEveryRound) {
  // The erase answers late, so that Ctrl-C comes in the middle of round 3.
  adapter("SN0001", {"13:slow:300"});
  adapter("SN0002", {"13:slow:300"});
  const fs::path logPath = dir / "line.log";
  {  // what the log already holds stays
    // The stream is a temporary that closes at the end of this statement, so the line is in the
    // file before tolvar opens it.
    std::ofstream(logPath) << "{\"earlier\":true}\n";
  }
  auto running = tolvar::test::startTolvar(
      dir, {"program", kBlink, "--part", "ZR32K1A", "--all", "--repeat", "--log", logPath.string()}, env());
  auto logLines = [&] { return linesOf(tolvar::test::slurp(logPath)).size(); };
  // Counts the messages since the program started. Stepping on by one character keeps the search
  // from finding the same message again.
  auto waitingForNew = [&] {
    const std::string err = tolvar::test::slurp(running.err);
    size_t n = 0;
    for (size_t at = 0; (at = err.find("waiting for a new target", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  auto erases = [&](size_t i) {
    return sims[i]->inspect([](const brisa::sim::Adapter& a) { return a.commandsTaken(13); });
  };
  // Each round adds two log lines and two messages, one per position. With the line that was there
  // before, round 1 is over at 3 lines and 2 messages, round 2 at 5 lines and 4 messages.
  for (uint64_t round = 1; round <= 2; ++round) {
    ASSERT_TRUE(eventually([&] { return logLines() == 1 + 2 * round; })) << tolvar::test::slurp(running.err);
    // The operator takes the programmed parts out and puts new ones in.
    for (auto& s : sims) s->change([](brisa::sim::Adapter& a) { a.removeTarget(); });
    // New targets go in only after both positions have told that the old ones are gone; a quicker
    // change might pass unnoticed and no round would start.
    ASSERT_TRUE(eventually([&] { return waitingForNew() == 2 * round; })) << tolvar::test::slurp(running.err);
    for (auto& s : sims) s->change([](brisa::sim::Adapter& a) { a.insertTarget(); });
  }
  // Round 3 runs: Ctrl-C while the erase is answered, and the round ends whole.
  ASSERT_TRUE(eventually([&] { return erases(0) == 3 && erases(1) == 3; }));
  // Both erases of round 3 have been taken and are answered only after 300 ms, so the signal
  // arrives within the round.
  kill(running.pid, SIGINT);
  const Outcome r = tolvar::test::finishTolvar(running);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(programmed(0));
  EXPECT_TRUE(programmed(1));
  EXPECT_EQ(erases(0), 3u);  // no round 4

  const std::vector<std::string> lines = linesOf(tolvar::test::slurp(logPath));
  // The earlier line and three rounds of two positions: 1 + 3 * 2.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "{\"earlier\":true}");
  std::map<std::string, int> rounds;
  for (size_t i = 1; i < lines.size(); ++i) {
    const nlohmann::json j = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(j["ok"], true) << j;
    // The counter starts at 0 for a new position, so its lines must read 1, 2, 3 in this order,
    // however the two positions' lines are mixed.
    EXPECT_EQ(j["round"], ++rounds[j["position"]]) << j;
    // No round failed, so the number passed so far equals the number of the round.
    EXPECT_EQ(j["passed"], j["round"]) << j;
    EXPECT_EQ(j["command"], "tolvar program");
  }
  EXPECT_EQ(rounds["SN0001"], 3);
  EXPECT_EQ(rounds["SN0002"], 3);
  EXPECT_NE(r.out.find("SN0001      3 rounds: 3 passed, 0 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("6 passed"), std::string::npos) << r.out;
}

// The four adapters start in different states: old firmware, a loader's identity, current
// firmware, and old firmware with a download that breaks off. The update has to bring the first
// three to the same end, and the check afterwards works on what it left.
TEST_F(LineCliTest, FirmwareUpdateAllBringsEachAdapterToTheLibrarysFirmware) {
  auto oldFirmware = [](brisa::sim::Config& c) { c.firmwareMajor = 1; };
  adapter("SN0001", {}, oldFirmware);
  adapter("SN0002", {}, [](brisa::sim::Config& c) { c.identity = tolvar::fwu::kPidLoaderAlt; });
  adapter("SN0003");                           // runs the library's firmware already
  adapter("SN0004", {"data:drop:1024"}, oldFirmware);  // leaves the bus in the middle of the download
  // Asked anew at each call, because an adapter changes its product id as it moves between its
  // loader and its normal firmware.
  auto productId = [&](size_t i) { return sims[i]->productId(); };
  const fs::path logPath = dir / "firmware.log";

  Outcome r = tolvar({"firmware", "--update", "--all", "--log", logPath.string()});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_EQ(linesOf(r.out), (std::vector<std::string>{
                                "SN0001      passed", "SN0002      passed", "SN0003      passed",
                                "SN0004      failed: Firmware download to Brisa failed !; the adapter stays in its "
                                "loader (ISP mode): run tolvar firmware --update again"}))
      << r.out;
  EXPECT_NE(r.err.find("3 passed, 1 failed: position SN0004 Firmware download to Brisa failed !"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("SN0001: download 6144 bytes\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("SN0003: download"), std::string::npos) << r.err;  // nothing to update there
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(productId(i), tolvar::fwu::kPidAp) << i;
  EXPECT_EQ(productId(3), tolvar::fwu::kPidIsp);
  const std::vector<std::string> logged = linesOf(tolvar::test::slurp(logPath));
  // SN0003 gets its line too, although there was nothing to download.
  ASSERT_EQ(logged.size(), 4u);
  for (const std::string& line : logged) {
    const nlohmann::json j = nlohmann::json::parse(line);
    EXPECT_EQ(j["command"], "tolvar firmware");
    // The right side is a truth value: ok must be false for SN0004 and true for the rest.
    EXPECT_EQ(j["ok"], j["position"] != "SN0004") << j;
  }

  // The check sees each one as it is now; under --json with its adapter.
  r = tolvar({"firmware", "--check", "--all", "--json"});
  // The failed update left SN0004 in its loader, and this one position sets the status of the
  // whole check.
  EXPECT_EQ(r.status, 6) << r.err;
  std::map<std::string, nlohmann::json> results;
  const std::vector<nlohmann::json> events = jsonLines(r.out);
  for (const nlohmann::json& e : events)
    if (e["event"] == "position") results[e["position"]] = e;
  ASSERT_EQ(results.size(), 4u) << r.out;
  // SN0002 began under a loader's identity and passes now, so its update took hold.
  EXPECT_EQ(results["SN0002"]["ok"], true);
  EXPECT_EQ(results["SN0004"]["exit"], 6);
  EXPECT_EQ(results["SN0004"]["adapter"]["identity"], "ISP");
  EXPECT_EQ(events.back()["summary"],
            "3 passed, 1 failed: position SN0004 the adapter is in ISP mode, as an unfinished firmware update leaves "
            "it (tolvar firmware --update)");

  // A line of firmware updates has no rounds.
  r = tolvar({"firmware", "--update", "--all", "--repeat"});
  EXPECT_EQ(r.status, 2) << r.err;
}

TEST_F(LineCliTest, EnterOnTheTerminalStartsTheNextRoundWhereTheAdapterCannotTell) {
  // The targets stay where they are: nothing the adapters could see.
  adapter("SN0001");
  adapter("SN0002");
  const fs::path logPath = dir / "line.log";
  // A pseudo-terminal, so that the test can type Enter for the program. O_NOCTTY keeps it from
  // becoming the controlling terminal of the test itself.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  // Both calls have to come before the other side is opened; it stays locked until unlockpt().
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const int side = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
  ASSERT_GE(side, 0);
  auto running = tolvar::test::startTolvar(
      dir, {"program", kBlink, "--part", "ZR32K1A", "--all", "--repeat", "--log", logPath.string()}, env(), "",
      side);
  ::close(side);
  auto logLines = [&] { return linesOf(tolvar::test::slurp(logPath)).size(); };
  // Asks for the exact number of messages, two for each round so far, so one message too many
  // fails as well.
  auto bothWaiting = [&](size_t round) {
    const std::string err = tolvar::test::slurp(running.err);
    size_t n = 0;
    for (size_t at = 0; (at = err.find("waiting for the target to be taken out (or Enter for the next round)", at)) !=
                        std::string::npos;
         ++at)
      ++n;
    return n == 2 * round;
  };
  // Enter is typed only when both positions have logged the round and asked for it: 2 lines and 2
  // messages after round 1, 4 and 4 after round 2. Typed sooner, it could meet a position that is
  // still at work.
  for (size_t round = 1; round <= 2; ++round) {
    ASSERT_TRUE(eventually([&] { return logLines() == 2 * round && bothWaiting(round); }))
        << tolvar::test::slurp(running.err);
    // One Enter serves the whole line: both positions go on to the next round.
    ASSERT_EQ(::write(terminal, "\n", 1), 1);  // the operator has put new targets in
  }
  ASSERT_TRUE(eventually([&] { return logLines() == 6 && bothWaiting(3); })) << tolvar::test::slurp(running.err);
  // This time the signal finds both positions waiting between rounds, and the program must end
  // with 0 here too.
  kill(running.pid, SIGINT);
  const Outcome r = tolvar::test::finishTolvar(running);
  ::close(terminal);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("SN0001      3 rounds: 3 passed, 0 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SN0002      3 rounds: 3 passed, 0 failed"), std::string::npos) << r.out;
  for (size_t i = 0; i < 2; ++i)
    EXPECT_EQ(sims[i]->inspect([](const brisa::sim::Adapter& a) { return a.commandsTaken(13); }), 3u) << i;
}

// Here the adapters come from the brisa-sim program and not from the fixture, which holds no
// simulators in this test.
TEST_F(LineCliTest, SimulatorServesALineOfAdapters) {
  const std::string base = (dir / "line.sock").string();
  auto sim = tolvar::test::startBuilt("brisa-sim", dir, {"--socket", base, "--count", "3"}, {}, "-sim");
  // Written out because env() would join an empty list. With --count 3 the program adds "-1" to
  // "-3" to the socket's name, one for each adapter.
  tolvar::test::EnvChanges e{{"BRISA_SIM_SOCKET", base + "-1:" + base + "-2:" + base + "-3"},
                             {"BRISA_ADAPTER", std::nullopt},
                             {"TMPDIR", dir.string()},
                             {"XDG_RUNTIME_DIR", dir.string()}};
  // The socket of the last adapter is taken as the sign that the line is up.
  ASSERT_TRUE(eventually([&] { return fs::exists(base + "-3"); }));
  Outcome r = tolvar::test::runTolvar(dir, {"program", kBlink, "--part", "ZR32K1A", "--all"}, e);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("SIM0001"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SIM0003"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3 passed"), std::string::npos) << r.out;
  // SIGTERM is the regular way to end the simulator, so it has to answer with 0.
  kill(sim.pid, SIGTERM);
  EXPECT_EQ(tolvar::test::finishTolvar(sim).status, 0);

  // 0 lies just below the allowed range of 1 to 64 and is refused as a usage error, as is a word
  // where --target-change needs a time.
  r = tolvar::test::runBuilt("brisa-sim", dir, {"--socket", base, "--count", "0"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--count needs a number of adapters, 1 to 64"), std::string::npos) << r.err;
  r = tolvar::test::runBuilt("brisa-sim", dir, {"--socket", base, "--target-change", "soon"});
  EXPECT_EQ(r.status, 2);
}

}  // namespace
