// The firmware-update protocol against the simulated adapter on a private
// socket, on a virtual clock. A recording layer between the protocol and the
// sim backend keeps every report sent and can report other lengths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "common/firmware_update.h"
#include "platform/clock.h"
#include "platform/device_watcher.h"
#include "platform/errors.h"
#include "platform/hid_backend.h"
#include "sim/sim_server.h"
#include "tests/unit/exchange_sim_support.h"
#include "common/operation.h"

namespace tolvar::fwu {
namespace {

using testing_sim::fault;

// One report as it passed the recording layer. result is what the wrapped device returned, so
// refused reports are kept as well as accepted ones, and for 'G' the bytes are the buffer as it
// stood after the read.
struct Sent {
  char kind;  // 'F' feature, 'O' output, 'G' feature read
  std::vector<uint8_t> bytes;
  uint32_t result;
};

// add, count and accepted each take the mutex themselves. Tests that read or clear all directly do
// so between protocol calls, without the lock.
struct SentLog {
  std::mutex mutex;
  std::vector<Sent> all;
  void add(char kind, std::span<const uint8_t> bytes, uint32_t result) {
    std::lock_guard<std::mutex> lock(mutex);
    all.push_back({kind, {bytes.begin(), bytes.end()}, result});
  }
  // Counts refused and failed reports too, unlike accepted, which keeps only those with result 0.
  size_t count(char kind) {
    std::lock_guard<std::mutex> lock(mutex);
    return size_t(std::count_if(all.begin(), all.end(), [kind](const Sent& s) { return s.kind == kind; }));
  }
  // Accepted feature reports whose byte 1 is marker.
  std::vector<std::vector<uint8_t>> accepted(char kind, int marker = -1) {
    // A marker of -1 takes any report of the kind, even one too short to have a byte 1. The result
    // holds copies, so it stays valid when the log is cleared or grows.
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::vector<uint8_t>> out;
    for (auto& s : all)
      if (s.kind == kind && s.result == 0 && (marker < 0 || (s.bytes.size() > 1 && s.bytes[1] == marker)))
        out.push_back(s.bytes);
    return out;
  }
};

// Passes each call on to the wrapped device and logs reports after the call, when the result is
// known. Input reads and cancel pass through unlogged. info_ is a copy that may differ from what
// the inner device says, which is how a test makes the protocol see other report lengths while the
// simulated device keeps its own.
class RecordingDevice : public HidDevice {
 public:
  RecordingDevice(std::unique_ptr<HidDevice> inner, HidDeviceInfo info, SentLog& log)
      : inner_(std::move(inner)), info_(std::move(info)), log_(log) {}
  const HidDeviceInfo& info() const override { return info_; }
  uint32_t setFeature(std::span<const uint8_t> r) override {
    uint32_t e = inner_->setFeature(r);
    log_.add('F', r, e);
    return e;
  }
  uint32_t getFeature(std::span<uint8_t> r) override {
    // The inner call has to come first: it fills the buffer that is then logged.
    uint32_t e = inner_->getFeature(r);
    log_.add('G', r, e);
    return e;
  }
  uint32_t writeOutput(std::span<const uint8_t> r) override {
    uint32_t e = inner_->writeOutput(r);
    log_.add('O', r, e);
    return e;
  }
  uint32_t readInput(std::span<uint8_t> r, uint32_t ms, Clock& c) override { return inner_->readInput(r, ms, c); }
  void cancel() override { inner_->cancel(); }

 private:
  std::unique_ptr<HidDevice> inner_;
  HidDeviceInfo info_;
  SentLog& log_;
};

class RecordingBackend : public HidBackend {
 public:
  RecordingBackend(HidBackend& inner, SentLog& log) : inner_(inner), log_(log) {}
  // Applied both to the enumerated list and to an opened device, so the two descriptions agree.
  // Left empty, it is skipped, since calling an empty std::function throws.
  std::function<void(HidDeviceInfo&)> adjust;  // changes what the device reports
  int opens = 0;

  std::vector<HidDeviceInfo> enumerate() override {
    auto list = inner_.enumerate();
    if (adjust)
      for (auto& i : list) adjust(i);
    return list;
  }
  std::unique_ptr<HidDevice> open(const std::string& path, uint32_t* error) override {
    auto d = inner_.open(path, error);
    // A failed open stays null and is not wrapped; error is left as the inner backend set it.
    if (!d) return nullptr;
    ++opens;
    HidDeviceInfo info = d->info();
    if (adjust) adjust(info);
    return std::make_unique<RecordingDevice>(std::move(d), info, log_);
  }

 private:
  HidBackend& inner_;
  SentLog& log_;
};

// Builds a patterned image whose last two bytes are the version: imageOf(1000, 3, 9) has 3 at
// offset 998 and 9 at 999. The pattern moves on by 64 (mod 256) from one 64-byte block to the
// next, so neighbouring data reports differ at each patterned position and a repeated tail can be
// told from fresh data.
FirmwareImage imageOf(size_t size, uint8_t major = 3, uint8_t minor = 9) {
  std::vector<uint8_t> b(size);
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t(i * 13 + 5);
  // Images of 0 or 1 bytes carry no version; without this check size - 2 would wrap round.
  if (size >= 2) {
    b[size - 2] = major;
    b[size - 1] = minor;
  }
  return FirmwareImage::fromBytes(b);
}


// Each test calls start first, because sim, backend, watcher and update are null until then. The
// protocol talks to backend, which records and forwards to simBackend, while the watcher turns the
// simulator's plug events into signals. Tests that loop over cases take the simulator down
// themselves and call start again.
class FwUpdateTest : public ::testing::Test {
 protected:
  std::string socket = testing_sim::privateSocket("tolvar-fwu-");
  std::unique_ptr<brisa::sim::SimServer> sim;
  std::unique_ptr<HidBackend> simBackend;
  std::unique_ptr<RecordingBackend> backend;
  std::unique_ptr<DeviceWatcher> watcher;
  SentLog log;
  VirtualClock clock;
  DeviceSignals signals;
  std::vector<int> progress;
  // Declared after the clock, signals and backend it is given, so it is destroyed before them.
  std::unique_ptr<SetupFirmwareUpdate> update;
  // Null means the simulator must have no complaint at all; otherwise TearDown wants exactly one,
  // containing this text.
  const char* complaintExpected = nullptr;

  // Takes the config by value because it sets the rejoin time itself. A failed ASSERT in here
  // leaves only this function, not the calling test.
  void start(brisa::sim::Config config = {}) {
    config.rejoinMs = 20;
    sim = std::make_unique<brisa::sim::SimServer>(config);
    sim->setLog([](const std::string&) {});
    ASSERT_EQ(sim->start(socket), 0u);
    // The path is read back from the server, so the backend and the watcher below both connect to
    // the one it really uses.
    socket = sim->socketPath();
    simBackend = simHidBackend(socket);
    backend = std::make_unique<RecordingBackend>(*simBackend, log);
    uint32_t error = 0;
    watcher = startSimDeviceWatcher(
        socket,
        [this](const DeviceEvent& e) {
          HidDeviceInfo info{e.vendorId, e.productId, e.path};
          if (e.kind == DeviceEvent::Kind::Arrival) signals.deviceArrived(info);
          else signals.deviceRemoved(info);
        },
        &error);
    ASSERT_TRUE(watcher) << error;
    clock.setRealWaitCap(std::chrono::milliseconds(500));
    // Records the percentage only; the second argument of the callback is dropped.
    update = std::make_unique<SetupFirmwareUpdate>(*backend, clock, signals,
                                                   [this](int p, uint32_t) { progress.push_back(p); });
  }

  // Also called by hand between the cases of a loop. Once sim is reset a further call checks
  // nothing, so the automatic one after such a test does no harm.
  void TearDown() override {
    // The watcher goes first because its callback writes to signals, which is declared later and
    // would otherwise be destroyed before it.
    watcher.reset();
    if (sim) {
      auto complaints = sim->complaints();
      if (complaintExpected) {
        ASSERT_EQ(complaints.size(), 1u);
        EXPECT_NE(complaints[0].find(complaintExpected), std::string::npos) << complaints[0];
      } else {
        // The streamed front() is evaluated only when the check fails, that is when there is a
        // first complaint to show.
        EXPECT_TRUE(complaints.empty()) << complaints.front();
      }
      sim->stop();
    }
  }

  // Polls in real time, not on the virtual clock, for at most 100 x 10 ms = 1 s. If the adapter is
  // still away after that, the product ID is returned all the same.
  uint16_t simProductId() {
    // The adapter comes back on the bus after its rejoin time.
    for (int i = 0; i < 100 && !sim->present(); ++i) usleep(10000);
    return sim->productId();
  }
  // Counts the sleeps of exactly this length, so two kinds of pause with equal length would be
  // counted together.
  size_t pauses(uint32_t ms) {
    auto s = clock.sleeps();
    return size_t(std::count(s.begin(), s.end(), ms));
  }
};

TEST_F(FwUpdateTest, WholeUpdateRunsFromApThroughIspBackToAp) {
  start();
  FirmwareImage image = imageOf(1000, 3, 9);
  EXPECT_EQ(update->run(image).step, FirmwareStep::Done);

  EXPECT_EQ(simProductId(), kPidAp);
  // Both version bytes in one number: 3 * 256 + 9 = 0x0309, the last two bytes of the image.
  EXPECT_EQ(sim->inspect([](const brisa::sim::Adapter& a) { return a.firmwareMajor() * 256 + a.firmwareMinor(); }),
            0x0309);
  EXPECT_EQ(signals.waitState.load(), kWaitNone);  // the removal was seen

  auto enter = log.accepted('F', 0x55);
  ASSERT_EQ(enter.size(), 1u);
  ASSERT_EQ(enter[0].size(), size_t(brisa::kApFeatureLength));
  // Byte 2 is compared with itself, so any value passes there; the other six bytes are fixed.
  EXPECT_EQ(std::vector<uint8_t>(enter[0].begin(), enter[0].begin() + 7),
            (std::vector<uint8_t>{0x00, 0x55, enter[0][2], 0x01, 0x09, kLoaderEntryParam[0], kLoaderEntryParam[1]}));
  EXPECT_TRUE(std::all_of(enter[0].begin() + 7, enter[0].end(), [](uint8_t b) { return b == 0; }));

  auto startReport = log.accepted('F', 0x33);
  ASSERT_EQ(startReport.size(), 1u);
  // Bytes 5 to 7 hold the image size, high byte first: 0x0003E8 is 1000.
  EXPECT_EQ(startReport[0][5], 0x00);
  EXPECT_EQ(startReport[0][6], 0x03);
  EXPECT_EQ(startReport[0][7], 0xE8);

  auto reset = log.accepted('F', 0x44);
  ASSERT_EQ(reset.size(), 1u);
  EXPECT_EQ(reset[0][0], 0x00);  // form A

  // The erase wait for 1000 bytes: ((1000 >> 9) + 1) x 25 ms.
  EXPECT_EQ(pauses(50), 1u);
  // No search pause means the loader was found at the first look.
  EXPECT_EQ(pauses(kIspSearchPauseMs), 0u);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  // The last step is left out, because the closing 100 may follow the previous value by less than
  // 5.
  for (size_t i = 1; i + 1 < progress.size(); ++i) EXPECT_GE(progress[i] - progress[i - 1], 5);
}

// The setup's update as one operation: the events every front end shows,
// and its result, for a pass and for each way it ends early.
class SetupOperationTest : public FwUpdateTest {
 protected:
  testing_sim::RecordingSink sink;
  CancelToken cancel;
  std::atomic<int> busy{0};

  // Builds fresh ports for each run, but sink, cancel and busy are the fixture's and carry over. A
  // test that runs twice has to reset busy, which a finished run leaves at 1.
  FirmwareUpdateResult runOperation(const FirmwareImage& image, const AdapterSelector& selector = {}) {
    SetupUpdatePorts ports;
    ports.backend = backend.get();
    ports.clock = &clock;
    ports.deviceSignals = &signals;
    ports.sink = &sink;
    ports.cancel = &cancel;
    ports.busy = &busy;
    return runSetupFirmwareUpdate(image, selector, ports);
  }
};

using Steps = std::vector<std::string>;

TEST_F(SetupOperationTest, PassTellsEachStepTheDownloadInBytesAndEndsWithItsBox) {
  brisa::sim::Config config;
  config.serial = "S1";
  start(config);
  const FirmwareImage image = imageOf(3000);
  const FirmwareUpdateResult result = runOperation(image, AdapterSelector::serial("S1"));
  EXPECT_EQ(result.step, FirmwareStep::Done);
  EXPECT_EQ(result.outcome, Outcome::Passed);
  EXPECT_EQ(result.exitStatus(), 0);
  EXPECT_EQ(result.message, "Brisa is upgraded !");
  EXPECT_EQ(busy.load(), 1);  // cleared by the front end once it has shown the end
  // Each entry is the event kind, a space and the step name. The events of the operation as a
  // whole have an empty step, hence the trailing space in the first and last entry.
  EXPECT_EQ(sink.steps(), (Steps{"Started ", "Started loader", "Finished loader", "Started download",
                                 "Finished download", "Started restart", "Finished restart", "Started return",
                                 "Finished return", "Finished "}));
  EXPECT_EQ(sink.events.back().caption, "Pass !");
  EXPECT_EQ(sink.events.back().message, MessageKind::Pass);
  auto waits = sink.waits();
  ASSERT_GE(waits.size(), 2u);
  EXPECT_EQ(waits[0], std::string("loader ") + kWaitLoaderText + " 30000");
  EXPECT_EQ(waits[1], std::string("restart ") + kWaitRestartText + " 30000");
  auto progress = sink.progress();
  ASSERT_GE(progress.size(), 2u);
  // Here progress is counted in bytes, 0 to 3000, not in percent as in the fixture's own callback.
  EXPECT_EQ(progress.front().done, 0u);
  EXPECT_EQ(progress.back().done, image.size());
  EXPECT_EQ(progress.back().total, image.size());
  EXPECT_EQ(simProductId(), kPidAp);
}

TEST_F(SetupOperationTest, EarlyEndsCarryTheSetupsTextsAndExitStatus) {
  // For a refused restart all three request forms must be refused, since the update falls back
  // from one form to the next.
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    bool unplugged;
    FirmwareStep step;
    Outcome outcome;
    int exit;
    const char* text;
  } cases[] = {
      {"no adapter", {}, true, FirmwareStep::Adapter, Outcome::NoAdapter, 3, kSetupResetIspFailedText},
      {"refused data", {"data:refuse"}, false, FirmwareStep::Download, Outcome::AdapterError, 4,
       kSetupWriteFailedText},
      {"restart refused", {"reset:refuse", "reset-b:refuse", "reset-c:refuse"}, false, FirmwareStep::Restart,
       Outcome::AdapterError, 4,
       kSetupResetApFailedText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brisa::sim::Config config;
    for (auto& f : c.faults) config.faults.push_back(fault(f));
    start(config);
    if (c.unplugged) sim->unplug();
    // The sink is shared by the cases and the previous run left busy at 1; without these resets
    // the next run would end as Busy.
    sink.events.clear();
    busy = 0;
    const FirmwareUpdateResult result = runOperation(imageOf(600));
    EXPECT_EQ(result.step, c.step);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.exitStatus(), c.exit);
    EXPECT_EQ(result.message, c.text);
    EXPECT_EQ(sink.events.back().kind, EventKind::Failed);
    EXPECT_EQ(sink.events.back().step, "");
    EXPECT_EQ(sink.events.back().text, c.text);
    EXPECT_EQ(sink.events.back().caption, "Error !");
    // Taken down by hand so that the next case starts a new simulator. TearDown then finds no sim,
    // so complaints are not looked at in this test.
    watcher.reset();
    sim->stop();
    complaintExpected = nullptr;
    sim.reset();
  }
}

TEST_F(SetupOperationTest, AnotherAdapterThanTheChosenOneIsNotTouched) {
  brisa::sim::Config config;
  config.serial = "S1";
  start(config);
  const FirmwareUpdateResult result = runOperation(imageOf(100), AdapterSelector::serial("OTHER"));
  EXPECT_EQ(result.outcome, Outcome::NoAdapter);
  // The log holds reports, not opens: this shows that nothing was sent to or read from the adapter
  // by feature or output report.
  EXPECT_TRUE(log.all.empty());
  EXPECT_EQ(sim->productId(), kPidAp);
}

TEST_F(SetupOperationTest, BusyAndCancelledRuns) {
  start();
  busy = 1;
  // The busy flag is checked before anything else is visible: no event is told and no report is
  // sent.
  FirmwareUpdateResult result = runOperation(imageOf(100));
  EXPECT_EQ(result.outcome, Outcome::Busy);
  EXPECT_TRUE(sink.events.empty());
  EXPECT_TRUE(log.all.empty());

  // Cancelled while it waits for the restart: the wait ends with the event
  // the front end sets, and the update says it was cancelled.
  busy = 0;
  sink.onEach = [this](const OperationEvent& e) {
    if (e.kind == EventKind::Waiting && e.step == "restart") {
      // Cancel is set before the event, so that the wait, once woken, already finds the token
      // cancelled.
      cancel.cancel();
      signals.event.set();
    }
  };
  result = runOperation(imageOf(100));
  EXPECT_EQ(result.step, FirmwareStep::Restart);
  EXPECT_EQ(result.outcome, Outcome::Cancelled);
  EXPECT_EQ(result.message, kCancelledText);
  EXPECT_EQ(sink.steps().back(), "Failed ");
  // Less than the full removal wait has passed, so the wait was cut short and did not time out.
  EXPECT_LT(clock.elapsedMs(), kSetupRemovalWaitMs);
}

TEST_F(FwUpdateTest, DataReportsAreFullOrRepeatThePreviousTail) {
  // ISP reports carry L - 1 = 64 data bytes.
  struct Case {
    size_t size;
    size_t reports;
  } cases[] = {{128, 2}, {100, 2}, {64 * 5, 5}, {1, 1}};
  brisa::sim::Config config;
  // The adapter starts in its loader, so download can be called directly, without a mode change
  // before it.
  config.identity = kPidIsp;
  start(config);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    log.all.clear();
    FirmwareImage image = imageOf(c.size);
    ASSERT_TRUE(update->download(image));
    std::vector<std::vector<uint8_t>> data;
    bool inData = false;
    // Collects the reports between the start request (0x33) and the verify request (0x22 with 0x02
    // in byte 7). The order of the checks matters: the start report sets inData only after the
    // push, so it is not collected itself. The verify pattern ends the loop only once the expected
    // number is reached, because data bytes could look the same.
    for (auto& s : log.all) {
      if (s.kind != 'F') continue;
      if (inData && s.bytes[1] == 0x22 && s.bytes[7] == 0x02 && data.size() == c.reports) break;
      if (inData) data.push_back(s.bytes);
      if (s.bytes[1] == 0x33) inData = true;
    }
    ASSERT_EQ(data.size(), c.reports);
    // The first data report is compared with the start report, since that is what the buffer held
    // before. For the 1-byte image, 63 bytes of the start report remain in the data report.
    std::vector<uint8_t> previous = log.accepted('F', 0x33)[0];
    for (size_t r = 0; r < data.size(); ++r) {
      // For 100 bytes the second report carries 100 - 64 = 36 new bytes, and its last 28 must
      // equal those of the first.
      size_t k = std::min<size_t>(64, c.size - r * 64);
      ASSERT_EQ(data[r].size(), 65u);
      EXPECT_EQ(data[r][0], 0);
      EXPECT_TRUE(std::equal(data[r].begin() + 1, data[r].begin() + 1 + k, image.bytes.begin() + r * 64));
      EXPECT_TRUE(std::equal(data[r].begin() + 1 + k, data[r].end(), previous.begin() + 1 + k));
      previous = data[r];
    }
  }
}

// With nothing to write, the update still goes into the loader and back and counts as done, but
// sends neither a start nor a verify request.
TEST_F(FwUpdateTest, EmptyImageSendsNoDownloadReport) {
  start();
  EXPECT_EQ(update->run(imageOf(0)).step, FirmwareStep::Done);
  EXPECT_TRUE(log.accepted('F', 0x33).empty());
  EXPECT_TRUE(log.accepted('F', 0x22).empty());
  EXPECT_EQ(simProductId(), kPidAp);
}

TEST_F(FwUpdateTest, AdapterAlreadyInIspStartsTheDownloadAtOnce) {
  brisa::sim::Config config;
  config.identity = kPidIspAlt;
  start(config);
  EXPECT_EQ(update->enterIsp(kPidAp), EnterIspResult::AlreadyInIsp);
  // enterIsp leaves no device open here, so run has to find and open the loader again for the
  // download.
  EXPECT_EQ(update->device(), nullptr);  // closed again
  EXPECT_EQ(clock.elapsedMs(), 0u);

  EXPECT_EQ(update->run(imageOf(300)).step, FirmwareStep::Done);
  EXPECT_TRUE(log.accepted('F', 0x55).empty());
  EXPECT_EQ(pauses(kIspSearchPauseMs), 0u);
  EXPECT_EQ(simProductId(), kPidAp);
}

TEST_F(FwUpdateTest, ShortFeatureReportSendsNothingButStillWaits) {
  start();
  // Set after start, which creates the backend. Only the normal mode's length is changed; the
  // loader keeps its own.
  backend->adjust = [](HidDeviceInfo& i) {
    if (i.productId == kPidAp) i.featureReportLength = 7;
  };
  EXPECT_EQ(update->enterIsp(kPidAp), EnterIspResult::Failed);
  // The arrival wait runs to its end although no request went out, and waitState stays at awaiting
  // an arrival.
  EXPECT_EQ(clock.elapsedMs(), kArrivalWaitMs);
  EXPECT_TRUE(log.all.empty());
  EXPECT_EQ(signals.waitState.load(), kAwaitArrival);

  EXPECT_EQ(update->run(imageOf(10)).step, FirmwareStep::Loader);
  EXPECT_TRUE(log.all.empty());
  EXPECT_EQ(sim->productId(), kPidAp);
}

TEST_F(FwUpdateTest, NoAdapterFailsAtOnce) {
  start();
  sim->unplug();
  const FirmwareUpdateResult result = update->run(imageOf(10));
  EXPECT_EQ(result.step, FirmwareStep::Adapter);
  EXPECT_EQ(result.outcome, Outcome::NoAdapter);
  EXPECT_EQ(result.message, kSetupResetIspFailedText);
  // Unlike a request that cannot be sent, a missing adapter ends the update without any wait.
  EXPECT_EQ(clock.elapsedMs(), 0u);
}

TEST_F(FwUpdateTest, VerifyAnswerWithWrongLowByteFails) {
  FirmwareImage image = imageOf(200);
  // Changes the low byte only. The inner cast drops the carry, so a sum of 0x12FF would give
  // 0x1200 and not 0x1300.
  uint16_t wrong = uint16_t((image.sum16 & 0xFF00) | uint8_t(image.sum16 + 1));
  brisa::sim::Config config;
  config.identity = kPidIsp;
  config.faults = {fault("verify:status:" + std::to_string(wrong))};
  start(config);
  EXPECT_FALSE(update->download(image));
  EXPECT_FALSE(verifyAnswerMatches(std::vector<uint8_t>{0, uint8_t(wrong >> 8), uint8_t(wrong)}, image.sum16));
  // The answer holds the sum high byte first, after the report ID; the swapped order must not
  // match.
  EXPECT_FALSE(verifyAnswerMatches(std::vector<uint8_t>{0, uint8_t(image.sum16), uint8_t(image.sum16 >> 8)},
                                   image.sum16));
  EXPECT_TRUE(verifyAnswerMatches(std::vector<uint8_t>{0, uint8_t(image.sum16 >> 8), uint8_t(image.sum16)},
                                  image.sum16));
}

// The limit is inclusive: as many refusals as maxResends still pass, and one more ends the
// download. Each case calls downloadImage directly, with the limits of one of the two programs.
TEST_F(FwUpdateTest, ResendLimitsOfBothPrograms) {
  struct Case {
    DownloadLimits limits;
    uint32_t refusals;
    bool ok;
  } cases[] = {
      {kSetupLimits, 2000, true},
      {kSetupLimits, 2001, false},
      {kProgrammerLimits, 500, true},
      {kProgrammerLimits, 501, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.limits.maxResends << " " << c.refusals);
    brisa::sim::Config config;
    config.identity = kPidIsp;
    config.faults = {fault("data:refuse:" + std::to_string(c.refusals))};
    log.all.clear();
    start(config);
    ASSERT_TRUE(update->findAdapter(kVendorId, kPidIsp));
    // A clock for this case alone: the fixture's keeps its sleeps from case to case, which would
    // spoil the count of resend pauses.
    VirtualClock local;
    std::vector<int> steps;
    FirmwareImage image = imageOf(640);
    bool ok = downloadImage(*update->device(), update->adapter().featureReportLength, image, c.limits, local,
                            [&](int p, uint32_t) { steps.push_back(p); });
    EXPECT_EQ(ok, c.ok);
    auto s = local.sleeps();
    // With 2001 refusals and a limit of 2000 there are 2000 pauses: the last refusal is not
    // followed by another try.
    EXPECT_EQ(size_t(std::count(s.begin(), s.end(), kResendPauseMs)), std::min(c.refusals, c.limits.maxResends));
    // Only the programmer verifies after an aborted data phase; the loader,
    // still in its data phase, takes the request as data and has no answer.
    bool verified = c.ok || c.limits.verifyAfterAbort;
    EXPECT_EQ(log.count('G'), verified ? 1u : 0u);
    complaintExpected = c.ok || !verified ? nullptr : "without a verify request";
    // The programmer erases its bar after the final 100.
    if (c.limits.erasesBar) {
      // The -1 that erases the bar is taken off first, so that the checks below see 100 as the
      // last value for both programs.
      ASSERT_EQ(steps.back(), -1);
      steps.pop_back();
    }
    EXPECT_EQ(steps.back(), 100);
    for (size_t i = 1; i + 1 < steps.size(); ++i) EXPECT_GE(steps[i] - steps[i - 1], c.limits.progressStep);
    // update holds the open device and goes before the simulator is stopped. TearDown then checks
    // this case's complaints, and resetting sim keeps the automatic TearDown from checking them
    // again.
    update.reset();
    TearDown();
    sim.reset();
  }
}

TEST_F(FwUpdateTest, DropOffTheBusDuringTheDataPhase) {
  brisa::sim::Config config;
  config.faults = {fault("data:drop:128")};
  start(config);
  EXPECT_EQ(update->run(imageOf(1000)).step, FirmwareStep::Download);
  EXPECT_TRUE(log.accepted('F', 0x22).empty());  // nothing more is sent
  // After the drop each send fails and is retried up to the limit. These attempts are in the log,
  // but not among the accepted reports.
  EXPECT_EQ(pauses(kResendPauseMs), kSetupLimits.maxResends);
  EXPECT_EQ(simProductId(), kPidIsp);  // back in its loader
}

TEST_F(FwUpdateTest, FallbackFormsOfTheModeRequests) {
  brisa::sim::Config config;
  // The loader takes form C as a reset like form A: A is refused only once.
  config.faults = {fault("9:refuse"), fault("reset:refuse:1"), fault("reset-b:refuse")};
  start(config);
  EXPECT_EQ(update->run(imageOf(300)).step, FirmwareStep::Done);
  // Marker 0x44 is shared by the fallback entry request and the restart request. Restart forms A
  // and B are refused here, and the first accepted one is the entry, told by 0x40 in byte 0 and
  // 0x09 in byte 4.
  auto enterB = log.accepted('F', 0x44);
  ASSERT_GE(enterB.size(), 1u);
  EXPECT_EQ(enterB[0][0], 0x40);
  EXPECT_EQ(enterB[0][4], 0x09);
  // The third restart form goes out as an output report, so it is logged under 'O' and has the
  // output length, not the feature length.
  auto formC = log.accepted('O');
  ASSERT_EQ(formC.size(), 1u);
  EXPECT_EQ(formC[0][0], 0x0C);
  EXPECT_EQ(formC[0][1], 0x44);
  EXPECT_EQ(formC[0].size(), size_t(brisa::kIspOutputLength));
  EXPECT_EQ(simProductId(), kPidAp);
}

TEST_F(FwUpdateTest, ResetNeverAcceptedIsApFailedAfterTheWait) {
  brisa::sim::Config config;
  config.identity = kPidIsp;
  config.faults = {fault("reset:refuse"), fault("reset-b:refuse"), fault("reset-c:refuse")};
  start(config);
  EXPECT_EQ(update->run(imageOf(64)).step, FirmwareStep::Restart);
  // The removal wait is spent in full even though no form was accepted. The erase wait for 64
  // bytes is ((64 >> 9) + 1) x 25 = 25 ms.
  EXPECT_EQ(clock.elapsedMs(), kSetupRemovalWaitMs + kInstallSettleMs + eraseWaitMs(64));
}

TEST_F(FwUpdateTest, AcceptedResetAfterWhichTheAdapterStaysInItsLoaderIsNotDone) {
  brisa::sim::Config config;
  config.identity = kPidIsp;
  config.faults = {fault("reset:silent")};  // accepted, but the loader stays
  start(config);
  // Has to follow start, which sets the cap to 500 ms. In this test the awaited removal does not
  // come.
  clock.setRealWaitCap(std::chrono::milliseconds(10));
  // An accepted restart moves the failure on to the Return step, where a refused one ends at
  // Restart. The time then also includes all the tries to find the adapter back in its normal
  // mode.
  EXPECT_EQ(update->run(imageOf(64)).step, FirmwareStep::Return);
  EXPECT_EQ(clock.elapsedMs(),
            eraseWaitMs(64) + kInstallSettleMs + kSetupRemovalWaitMs + kApReturnTries * kApReturnPauseMs);
  EXPECT_EQ(simProductId(), kPidIsp);
}

TEST_F(FwUpdateTest, AcceptedEntryWithoutArrivalStillSearchesThirtyTimes) {
  brisa::sim::Config config;
  config.faults = {fault("9:silent")};  // accepted, but the adapter stays
  start(config);
  // The accepted entry request lets the update go on without an arrival, so it fails at Download
  // and not at Loader. The total below has no erase wait, since no download began.
  EXPECT_EQ(update->run(imageOf(64)).step, FirmwareStep::Download);
  EXPECT_EQ(pauses(kIspSearchPauseMs), kIspSearchTries);
  EXPECT_EQ(clock.elapsedMs(), kArrivalWaitMs + kIspSearchTries * kIspSearchPauseMs);
}

TEST(FirmwareImage, ComesFromTheDriverLibrary) {
  auto lib = std::filesystem::path(TOLVAR_BIN_DIR) / "libM0Plus_Brisa.so";
  auto image = FirmwareImage::fromLibraryFile(lib);
  ASSERT_TRUE(image);
  ASSERT_GE(image->size(), 2u);
  EXPECT_EQ(image->bytes[image->size() - 2], brisa::kFirmwareMajor);
  EXPECT_EQ(image->bytes[image->size() - 1], brisa::kFirmwareMinor);
  EXPECT_EQ(image->sum16, sum16(image->bytes));
  EXPECT_FALSE(FirmwareImage::fromLibraryFile(lib.parent_path() / "no-such-library.so"));

  std::vector<uint8_t> big(70000, 0xFF);
  // The sum wraps at 16 bits: 70000 * 255 = 17850000, which leaves 24208 (0x5E90).
  EXPECT_EQ(sum16(big), uint16_t(70000u * 0xFF));
}

// Checks the report builders, the path test and the signals directly, without a simulator.
TEST(FirmwareReports, ModeRequestsAndPathPrefixes) {
  auto enter = enterIspRequest(8, 0x5C, false);
  // The length of 8 leaves one byte after the seven that are set, and it must be zero. The third
  // byte is the value passed in.
  EXPECT_EQ(enter, (std::vector<uint8_t>{0x00, 0x55, 0x5C, 0x01, 0x09, kLoaderEntryParam[0], kLoaderEntryParam[1], 0}));
  auto fallback = enterIspRequest(8, 0x5C, true);
  EXPECT_EQ(fallback[0], 0x40);
  EXPECT_EQ(fallback[1], 0x44);
  EXPECT_EQ(std::vector<uint8_t>(fallback.begin() + 2, fallback.end()),
            std::vector<uint8_t>(enter.begin() + 2, enter.end()));

  // Filled with 0xAA to show which bytes the call writes: the first nine, while the rest keep what
  // was there.
  std::vector<uint8_t> buffer(65, 0xAA);
  fillVerifyRequest(buffer);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 9),
            (std::vector<uint8_t>{0, 0x22, 0, 0, 0, 0, 0, 0x02, 0}));
  EXPECT_EQ(buffer[9], 0xAA);  // kept

  // Both loader product IDs match whatever the case of the letters; the last two paths fail, one
  // for another product ID and one for an ID cut short.
  EXPECT_TRUE(isIspInterfacePath("\\\\?\\hid#VID_F5A1&PID_030B#sim0#{4d1e55b2-f16f-11cf-88cb-001111000030}"));
  EXPECT_TRUE(isIspInterfacePath("\\\\?\\HID#Vid_f5a1&Pid_0332#x"));
  EXPECT_FALSE(isIspInterfacePath("\\\\?\\HID#Vid_f5a1&Pid_0325#x"));
  EXPECT_FALSE(isIspInterfacePath("\\\\?\\HID#Vid_f5a1&Pid_030"));

  // Arrival and removal set the event only for the change that is awaited.
  DeviceSignals s;
  HidDeviceInfo isp{kVendorId, kPidIsp, "x"}, ap{kVendorId, kPidAp, "y"};
  s.waitState = kAwaitRemoval;
  // Neither call may set the event: the first is the right device but an arrival, the second a
  // removal but of the adapter in its normal mode.
  s.deviceArrived(isp);
  s.deviceRemoved(ap);
  EXPECT_FALSE(s.event.isSet());
  s.deviceRemoved(isp);
  EXPECT_TRUE(s.event.isSet());
}

}  // namespace
}  // namespace tolvar::fwu
