// Update Target as a core operation, without any window or terminal: plain
// inputs, the events it sends to one sink and the result it ends in, for a
// passing run, each kind of failure and a cancelled run, through the real
// driver library against the simulated adapter, on a virtual clock.
#include <gtest/gtest.h>

#include <map>

#include "platform/adapter_selector.h"
#include "programmer/link/adapter_session.h"
#include "programmer/link/target_operation.h"
#include "sim/sim_server.h"
#include "tests/unit/exchange_sim_support.h"
#include "tests/unit/sim_fixture.h"

namespace tolvar::programmer {
namespace {

// Every event, with progress events of a step folded into one "progress".
class RecordingSink : public EventSink {
 public:
  std::vector<OperationEvent> events;
  // When set, each progress event cancels this token from inside the callback, which stops a run
  // at a known point without a second thread. Null leaves the run alone.
  CancelToken* cancelAtProgress = nullptr;
  void onEvent(const OperationEvent& e) override {
    events.push_back(e);
    if (e.kind == EventKind::Progress && cancelAtProgress) cancelAtProgress->cancel();
  }
  // Turns the events into "kind step" lines. Only a progress line equal to the one before it is
  // dropped, so other repeated events stay visible. The names are indexed by the value of
  // EventKind and have to keep its order. An empty step means the operation as a whole.
  std::vector<std::string> trace() const {
    static const char* kinds[] = {"started", "progress", "waiting", "finished", "failed"};
    std::vector<std::string> t;
    for (const auto& e : events) {
      std::string line = std::string(kinds[int(e.kind)]) + " " + (e.step.empty() ? "operation" : e.step);
      if (t.empty() || t.back() != line || e.kind != EventKind::Progress) t.push_back(line);
    }
    return t;
  }
  const OperationEvent& last() const { return events.back(); }
  // The messages of the steps (the closing one left out).
  std::vector<std::string> stepMessages() const {
    // Skips waiting events as well, because their text says what is being waited for and is not a
    // result.
    std::vector<std::string> m;
    for (const auto& e : events)
      if (!e.text.empty() && !e.step.empty() && e.kind != EventKind::Waiting) m.push_back(e.step + ": " + e.text);
    return m;
  }
};

// Stands in for the program's message table. An id that is not listed gives an empty string, so a
// test sees only the texts it has chosen to define.
std::string text(int id) {
  static const std::map<int, std::string> texts = {
      {1100, "Checksum failed !"},     {1101, "Error !"},      {1102, "Update Target failed !"},
      {1103, "Update Target ok !"},    {1104, "Pass !"},       {1110, "Brisa is not exist !"},
      {1111, "No target !"},           {1112, "Target is not"}, {1126, "Detect if Brisa is exist..."}};
  auto it = texts.find(id);
  return it == texts.end() ? std::string() : it->second;
}

class TargetOperation : public ::testing::Test {
 protected:
  std::unique_ptr<brisa::sim::SimServer> sim;
  std::string socket = testing_sim::privateSocket("tolvar-op-");
  std::unique_ptr<AdapterSession> session;
  brisa::testing::PacedClock clock;
  RecordingSink sink;
  CancelToken cancel;
  TargetJob job;

  // The job names part 43, the same index that start() gives the simulated target, so the part
  // check passes unless a fault changes it. The image pattern i * 5 + 1 wraps at a byte: index 50
  // gives 251 and index 51 gives 0.
  void SetUp() override {
    job.part.partIndex = 43;
    job.part.capacity = 4096;
    job.part.name = "ZR32K1A";
    job.part.optionByteCount = 4;
    job.part.optionBytes[0] = 0xA5;
    job.image.resize(300);
    for (size_t i = 0; i < job.image.size(); ++i) job.image[i] = uint8_t(i * 5 + 1);
  }
  void TearDown() override {
    // The session closes while its simulator still runs; the environment is cleared last so that
    // later tests do not inherit this adapter.
    session.reset();
    if (sim) sim->stop();
    unsetenv("BRISA_SIM_SOCKET");
    unsetenv("BRISA_ADAPTER");
  }
  // Starts a simulator and opens a session to it. It may be called repeatedly in one test: the old
  // session goes first, then the old server, which frees the endpoint for the new one.
  void start(brisa::sim::Config config = {}) {
    session.reset();
    if (sim) sim->stop();
    config.partIndex = 43;
    sim = std::make_unique<brisa::sim::SimServer>(config);
    sim->setLog([](const std::string&) {});
    ASSERT_EQ(sim->start(socket), 0u);
    // The server may have bound another name than the one asked for, as with a TCP port picked by
    // the system, so the session is opened on the name it reports.
    socket = sim->socketPath();
    SessionRequest request;
    request.selector = AdapterSelector::simSocket(socket);
    request.exeDir = request.searchRoot = TOLVAR_BIN_DIR;
    SessionProblem problem;
    session = AdapterSession::open(request, &problem);
    ASSERT_TRUE(session) << int(problem.kind);
    // The sink is shared by successive runs. Clearing it here makes the events of the next run
    // start at index 0.
    sink.events.clear();
  }
  // Runs the operation on this thread with the fixture's driver, clock, sink and token. The token
  // is not reset, so after a cancel it stays cancelled for a further run in the same test.
  UpdateTargetResult run() {
    OperationPorts ports;
    ports.driver = &session->driver;
    ports.clock = &clock;
    ports.sink = &sink;
    ports.cancel = &cancel;
    ports.text = text;
    return runUpdateTarget(job, ports);
  }
  // The lambda returns the state by value, so the tests examine a copy and not data that the
  // server might still change.
  brisa::sim::TargetState target() {
    return sim->inspect([](const brisa::sim::Adapter& a) { return a.target(); });
  }
};

TEST_F(TargetOperation, AProgramRunTellsEachStepAndEndsPassed) {
  start();
  const UpdateTargetResult r = run();
  // The order matters to the target: the firmware is checked before anything is erased, and the
  // option bytes are written only after the program has been verified.
  EXPECT_EQ(sink.trace(), (std::vector<std::string>{
                              "started operation", "waiting firmware", "finished firmware",  //
                              "started erase", "finished erase",                             //
                              "started program", "progress program", "finished program",     //
                              "started verify", "finished verify",                           //
                              "started options", "progress options", "finished options",     //
                              "finished operation"}));
  // Progress counts bytes of the step's total, and reaches it.
  uint64_t lastDone = 0;
  for (const auto& e : sink.events) {
    if (e.kind != EventKind::Progress || e.step != "program") continue;
    EXPECT_EQ(e.total, 300u);
    // The comparison is strict and starts from 0, so a repeated or empty progress report would
    // fail as well.
    EXPECT_GT(e.done, lastDone);
    lastDone = e.done;
  }
  EXPECT_EQ(lastDone, 300u);
  // The firmware check says what it waits for and how long.
  EXPECT_EQ(sink.events[1].text, "Detect if Brisa is exist...");
  EXPECT_EQ(sink.events[1].waitMs, kDetectWaitMs);
  EXPECT_EQ(sink.last().text, "Update Target ok !");
  EXPECT_EQ(sink.last().caption, "Pass !");
  EXPECT_EQ(sink.last().message, MessageKind::Pass);

  EXPECT_TRUE(r.passed());
  EXPECT_EQ(r.outcome, Outcome::Passed);
  EXPECT_EQ(r.exitStatus(), 0);
  EXPECT_EQ(r.message, "Update Target ok !");
  EXPECT_EQ(r.firmware.state, FirmwareState::Matches);
  const auto t = target();
  // Compares only the 300 bytes of the image; the flash behind them is not looked at.
  EXPECT_TRUE(std::equal(job.image.begin(), job.image.end(), t.flash.begin()));
  EXPECT_EQ(t.optionBytes[0], 0xA5);
  // A passing run must leave nothing open: the target's link is closed and the driver holds no
  // handle.
  EXPECT_FALSE(t.linkOpen);
  EXPECT_EQ(session->driver.handle(), 0u);
}

// Each row breaks one stage and names the step where the run has to stop. The exit status follows
// the outcome: 3 for no adapter, 4 for an adapter error, 5 for a verify mismatch and 6 for other
// firmware.
TEST_F(TargetOperation, EachFailureEndsWithItsOutcomeStepAndMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    bool unplugged, otherFirmware;
    TargetStep step;
    Outcome outcome;
    int exit;
    std::string message;                    // of the closing event
    std::vector<std::string> stepMessages;  // shown before it
  } cases[] = {
      {"no adapter", {}, true, false, TargetStep::Connect, Outcome::NoAdapter, 3, "Brisa is not exist !", {}},
      {"other firmware", {}, false, true, TargetStep::FirmwareCheck, Outcome::FirmwareMismatch, 6, "", {}},
      {"link unanswered", {"37:silent"}, false, false, TargetStep::LinkStart, Outcome::AdapterError, 4, "", {}},
      {"no response", {"37:status:3"}, false, false, TargetStep::LinkStart, Outcome::AdapterError, 4,
       "DUT is no response!", {}},
      {"wrong part", {"35:status:5"}, false, false, TargetStep::PartCheck, Outcome::AdapterError, 4,
       "Target is not \"ZR32K1A\" !", {}},
      {"erase refused", {"13:status:7"}, false, false, TargetStep::Erase, Outcome::AdapterError, 4, "",
       {"erase: Erase Chip Fail!"}},
      {"program checksum", {"25:status:1"}, false, false, TargetStep::Program, Outcome::AdapterError, 4,
       "Update Target failed !", {"program: Checksum is not match !"}},
      {"read-back unanswered", {"30:silent"}, false, false, TargetStep::ReadBack, Outcome::AdapterError, 4,
       "Update Target failed !\n" + std::string(kReadBackFailedText), {}},
      {"read-back differs", {"30:status:7"}, false, false, TargetStep::Compare, Outcome::VerifyMismatch, 5,
       "Checksum failed !", {}},
      {"options refused", {"26:status:4"}, false, false, TargetStep::OptionBytes, Outcome::AdapterError, 4,
       "Update Target failed !", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brisa::sim::Config config;
    for (const auto& f : c.faults) config.faults.push_back(testing_sim::fault(f));
    // Only the minor version differs, which is already enough to count as a mismatch.
    if (c.otherFirmware) config.firmwareMinor = brisa::kFirmwareMinor + 1;
    start(config);
    // The adapter is unplugged after the session has opened, so it is the run itself that finds it
    // missing, at its Connect step.
    if (c.unplugged) sim->unplug();
    const UpdateTargetResult r = run();
    EXPECT_EQ(r.step, c.step);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.exitStatus(), c.exit);
    EXPECT_EQ(r.message, c.message);
    // A message shown during a step is separate from the closing one. A refused erase shows its
    // text in the step and closes with an empty message, while a checksum error has both.
    EXPECT_EQ(sink.stepMessages(), c.stepMessages);
    // One closing event, of the operation, failed.
    EXPECT_EQ(sink.last().kind, EventKind::Failed);
    EXPECT_EQ(sink.last().step, "");
    EXPECT_EQ(sink.last().text, c.message);
    EXPECT_EQ(sink.events.front().kind, EventKind::Started);
    // A mismatch is not an adapter error: the read-back completed, so the result keeps all 300
    // bytes read, and they differ from the image.
    if (c.step == TargetStep::Compare) {
      EXPECT_TRUE(sink.last().beep);
      EXPECT_EQ(r.read.size(), job.image.size());
      EXPECT_NE(r.read, job.image);
    }
  }
}

TEST_F(TargetOperation, ACancelledRunStopsTheTransferAndClosesTheAdapterWithoutAMessage) {
  // A transfer of 2048 bytes should still be unfinished when its first progress event arrives,
  // which gives the cancel something to stop.
  job.image.assign(2048, 0x77);
  start();
  sink.cancelAtProgress = &cancel;  // cancelled at the first report of the code
  const UpdateTargetResult r = run();
  EXPECT_EQ(r.step, TargetStep::Quit);
  EXPECT_EQ(r.outcome, Outcome::Cancelled);
  EXPECT_EQ(r.exitStatus(), 1);
  EXPECT_EQ(r.message, "");
  const auto trace = sink.trace();
  ASSERT_GE(trace.size(), 3u);
  // The trace ends within the program step, so neither verify nor options was begun. Both the step
  // and the operation close as failed.
  EXPECT_EQ(std::vector<std::string>(trace.end() - 3, trace.end()),
            (std::vector<std::string>{"progress program", "failed program", "failed operation"}));
  // A cancelled run ends with the same kind of event as a failure. What tells them apart is the
  // Cancelled outcome and the missing text, so nothing is shown to a user who stopped the run on
  // purpose.
  EXPECT_TRUE(sink.last().text.empty());
  const auto t = target();
  EXPECT_NE(t.flash[0], 0x77);  // the block never completed
  EXPECT_TRUE(t.optionBytes.empty());
  EXPECT_EQ(session->driver.handle(), 0u);  // closed
}

}  // namespace
}  // namespace tolvar::programmer
