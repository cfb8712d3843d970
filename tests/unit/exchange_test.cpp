// The command exchange over an in-process driver: Ice and HidDevice records in
// memory, ICE_Write recording what the block announced, and a device that
// records feature reports and answers one scripted status report.
#include <gtest/gtest.h>

#include <deque>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/hid_backend.h"
#include "platform/ui.h"
#include "programmer/link/adapter_driver.h"
#include "programmer/link/command_exchange.h"
#include "programmer/shell/progress_bar.h"

namespace tolvar::programmer {
namespace {

// Takes the place of an opened adapter: it keeps the feature reports it accepts and hands out
// scripted input reports in order. Requests the exchange does not need are answered as not
// supported.
class RecordingDevice : public HidDevice {
 public:
  HidDeviceInfo inf;
  std::vector<std::vector<uint8_t>> features;
  std::deque<std::vector<uint8_t>> inputs;  // report id first
  int cancels = 0;
  // Compared with the number of reports kept so far, so it counts from zero. A refused report is
  // not kept, so the count stands still and later sends fail as well until the field is changed.
  // SIZE_MAX lets every send through.
  size_t failFeatureAt = SIZE_MAX;  // the n-th feature send fails
  // Nothing sets this event, so a wait on it runs to its full timeout.
  Event never;

  const HidDeviceInfo& info() const override { return inf; }
  uint32_t setFeature(std::span<const uint8_t> r) override {
    if (features.size() == failFeatureAt) return kErrorDeviceNotConnected;
    features.emplace_back(r.begin(), r.end());
    return 0;
  }
  uint32_t getFeature(std::span<uint8_t>) override { return kErrorNotSupported; }
  uint32_t writeOutput(std::span<const uint8_t>) override { return kErrorNotSupported; }
  uint32_t readInput(std::span<uint8_t> r, uint32_t timeoutMs, Clock& clock) override {
    // With no scripted report the wait is spent on the caller's clock, so a timeout test sees the
    // whole time pass without really waiting.
    if (inputs.empty()) {
      clock.waitEvent(never, timeoutMs);
      return kErrorWaitTimeout;
    }
    auto in = inputs.front();
    inputs.pop_front();
    // Copies no more than the shorter of report and buffer; the rest of a longer buffer is left as
    // it was.
    std::copy_n(in.begin(), std::min(in.size(), r.size()), r.begin());
    return 0;
  }
  void cancel() override { ++cancels; }
};

// Records the events of the exchange; cancels the token after a count of
// progress events when asked to.
class RecordingSink : public EventSink {
 public:
  std::vector<OperationEvent> events;
  CancelToken* cancel = nullptr;
  // A count is never negative, so -1 means no cancel.
  int cancelAfterProgress = -1;
  void onEvent(const OperationEvent& e) override {
    events.push_back(e);
    // The current event is already in the list, so the count includes it. Testing for equality
    // cancels at exactly the chosen progress event: with 2 it happens while the second report is
    // being told.
    const auto progress = std::count_if(events.begin(), events.end(),
                                        [](const OperationEvent& x) { return x.kind == EventKind::Progress; });
    if (e.kind == EventKind::Progress && progress == cancelAfterProgress && cancel) cancel->cancel();
  }
  // Kind and done of each event: "S0 P128 F300" (X: failed).
  std::string trace() const {
    // The letter is picked by the numeric value of the kind, so the string "SPWFX" has to follow
    // the order of EventKind: started, progress, waiting, finished, failed.
    std::string t;
    for (const auto& e : events)
      t += std::string(t.empty() ? "" : " ") + "SPWFX"[int(e.kind)] + std::to_string(e.done);
    return t;
  }
  std::vector<OperationEvent> messages() const {
    std::vector<OperationEvent> m;
    for (const auto& e : events)
      if (!e.text.empty()) m.push_back(e);
    return m;
  }
};

// What the Ice record held at the moment ICE_Write was called. It is copied out then because the
// next block overwrites the record.
struct Announced {
  uint8_t command;
  uint32_t address, length;
  uint8_t sumLow, sumHigh, token;
  bool restZero;
};

class ExchangeTest : public ::testing::Test {
 protected:
  // The write entry point is a lambda without captures and gets no argument, so it reaches the
  // running test through this pointer. SetUp sets it anew for each test.
  static ExchangeTest* current;
  // Filled with 0xEE rather than zero, so that a zero found in the parameters was written by the
  // exchange and was not there from the start.
  std::vector<uint8_t> ice = std::vector<uint8_t>(kIceRecordSize, 0xEE);
  std::vector<uint8_t> hid = std::vector<uint8_t>(kHidRecordSize, 0);
  RecordingDevice device;
  RecordingSink sink;
  CancelToken cancel;
  VirtualClock clock;
  std::vector<Announced> writes;
  int writeResult = 0;
  AdapterDriver driver;
  LinkContext link{driver, clock, sink, "Update Target", &cancel};

  void SetUp() override {
    current = this;
    AdapterEntryPoints entry;
    entry.write = [] { return current->iceWrite(); };
    uint32_t handle = 7;
    // Any handle other than zero counts as an open device; one test clears these bytes to get the
    // closed state.
    std::memcpy(hid.data() + kHidHandle, &handle, 4);
    // Report lengths include the report id: 129 is the id and 128 data bytes, 65 the id and 64.
    hid[kHidFeatureLength] = 129;
    hid[kHidInputLength] = 65;
    hid[kHidOutputLength] = 65;
    HidDevice* object = &device;
    std::memcpy(hid.data() + kHidDevicePointer, &object, sizeof object);
    // The driver works on these two buffers in place, and tests change hid afterwards to alter
    // what it sees. The vectors must therefore not be resized once the driver is made.
    driver = AdapterDriver(entry, hid.data(), ice.data());
  }

  int iceWrite() {
    Announced a{driver.command(), driver.address(), driver.length(), ice[kIceParams], ice[kIceParams + 1],
                driver.token(), true};
    // The first two parameter bytes carry the checksum; all the others have to be zero.
    for (size_t i = 2; i < kIceParamsSize; ++i) a.restZero = a.restZero && ice[kIceParams + i] == 0;
    writes.push_back(a);
    return writeResult;
  }

  // Queues one input report with the id in byte 0 and two-byte values low byte first. For 3300 mV,
  // which is 0x0CE4, byte 5 becomes 0xE4 and byte 6 becomes 0x0C.
  void answerStatus(uint8_t token, uint16_t code, uint16_t mv) {
    std::vector<uint8_t> r(65, 0);
    r[1] = token;
    r[3] = uint8_t(code);
    r[4] = uint8_t(code >> 8);
    r[5] = uint8_t(mv);
    r[6] = uint8_t(mv >> 8);
    device.inputs.push_back(r);
  }
};
ExchangeTest* ExchangeTest::current = nullptr;

TEST_F(ExchangeTest, ThreeHundredBytesGoOutAsThreeReportsWithChecksumAndProgress) {
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
  // The checksum is the plain sum of the bytes, cut to 16 bits. This pattern adds up to 37514, or
  // 0x928A, so the low byte is 0x8A and the high byte 0x92; both differ from zero and from each
  // other.
  uint32_t sum = 0;
  for (uint8_t b : data) sum += b;
  answerStatus(0x99, 0, 3300);  // echo deliberately not the token

  EXPECT_EQ(sendBlock(link, kCmdProgramCode, "program", data, 0x1000), 1);

  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].command, kCmdProgramCode);
  EXPECT_EQ(writes[0].address, 0x1000u);
  EXPECT_EQ(writes[0].length, 300u);
  EXPECT_EQ(writes[0].sumLow, uint8_t(sum));
  EXPECT_EQ(writes[0].sumHigh, uint8_t(sum >> 8));
  EXPECT_TRUE(writes[0].restZero);

  ASSERT_EQ(device.features.size(), 3u);
  size_t offset = 0;
  // The offset runs 0, 128, 256 and picks reports 0, 1 and 2. The last carries 44 data bytes and
  // is padded with 84 zeros to the full report length.
  for (size_t n : {128u, 128u, 44u}) {
    const auto& r = device.features[offset / 128];
    ASSERT_EQ(r.size(), 129u);
    EXPECT_EQ(r[0], 0);
    EXPECT_TRUE(std::equal(r.begin() + 1, r.begin() + 1 + n, data.begin() + offset));
    EXPECT_TRUE(std::all_of(r.begin() + 1 + n, r.end(), [](uint8_t b) { return b == 0; }));
    offset += n;
  }
  // Started, one progress event per report, finished; each of the step
  // "program" of 300 bytes.
  EXPECT_EQ(sink.trace(), "S0 P128 P256 P300 F300");
  for (const auto& e : sink.events) {
    EXPECT_EQ(e.step, "program");
    EXPECT_EQ(e.total, 300u);
    EXPECT_EQ(e.operation, "Update Target");
  }
  EXPECT_TRUE(sink.messages().empty());
}

TEST_F(ExchangeTest, EmptyBlockAnnouncesDrawsAndReadsStatus) {
  answerStatus(0, 0, 0);
  EXPECT_EQ(sendBlock(link, kCmdOptionBytes, "options", {}, 0), 1);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].length, 0u);
  EXPECT_TRUE(device.features.empty());
  EXPECT_EQ(sink.trace(), "S0 F0");
  EXPECT_TRUE(device.inputs.empty());  // the status report was consumed
}

TEST_F(ExchangeTest, StatusCodesAndVoltageWindow) {
  // The voltage matters only for code 2: code 0 passes even at 0 mV, and codes 1 and 3 give their
  // message at a normal voltage. Codes 4 and 5 fail the block without any text.
  struct Case {
    uint16_t code, mv;
    int result;
    const char* message;  // null: no box
  } cases[] = {
      {0, 0, 1, nullptr},
      {1, 3300, 0, "Checksum is not match !"},
      {2, 1799, 0, "DUT's voltage is out of range !"},
      {2, 1800, 0, nullptr},
      {2, 3300, 0, nullptr},
      {2, 5500, 0, nullptr},
      {2, 5501, 0, "DUT's voltage is out of range !"},
      {3, 3300, 0, "DUT is no response!"},
      {4, 3300, 0, nullptr},
      {5, 3300, 0, nullptr},
  };
  std::vector<uint8_t> data(10, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " mV " << c.mv);
    sink.events.clear();
    answerStatus(0x42, c.code, c.mv);
    EXPECT_EQ(sendBlock(link, kCmdProgramCode, "program", data, 0), c.result);
    // A block ends with exactly one of the two kinds, in step with the return value, whether or
    // not there is a message.
    EXPECT_EQ(sink.events.back().kind, c.result ? EventKind::Finished : EventKind::Failed);
    if (!c.message) {
      EXPECT_TRUE(sink.messages().empty());
      continue;
    }
    ASSERT_EQ(sink.messages().size(), 1u);
    const OperationEvent m = sink.messages()[0];
    EXPECT_EQ(m.text, c.message);
    EXPECT_EQ(m.step, "program");
    EXPECT_EQ(m.caption, "Error occured !");
    EXPECT_EQ(m.message, MessageKind::AdapterError);
    EXPECT_FALSE(m.owned);
  }
}

TEST_F(ExchangeTest, NoStatusWithinFourSecondsCancelsTheReadAndFailsSilently) {
  std::vector<uint8_t> data(5, 3);
  uint64_t before = clock.elapsedMs();
  EXPECT_EQ(sendBlock(link, kCmdProgramCode, "program", data, 0), 0);
  EXPECT_EQ(clock.elapsedMs() - before, 4000u);
  EXPECT_EQ(device.cancels, 1);
  EXPECT_TRUE(sink.messages().empty());
  EXPECT_EQ(sink.events.back().kind, EventKind::Failed);

  std::vector<uint8_t> out;
  // Called directly, the reader tells the timeout by its error code, which sendBlock turns into a
  // plain 0. It also cancels the pending read once more.
  EXPECT_EQ(readStatusReport(driver, clock, out), kErrorWaitTimeout);
  EXPECT_EQ(device.cancels, 2);
}

TEST_F(ExchangeTest, StatusReportDropsTheReportId) {
  answerStatus(0xAB, 0x0201, 0x1234);
  std::vector<uint8_t> out;
  ASSERT_EQ(readStatusReport(driver, clock, out), 0u);
  // Without the id each field moves down by one: token at 0, code at 2 and 3, millivolts at 4 and
  // 5.
  ASSERT_EQ(out.size(), 64u);
  EXPECT_EQ(out[0], 0xAB);
  auto s = parseStatusReport(out);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->code, 0x0201);
  EXPECT_EQ(s->millivolts, 0x1234);
}

TEST_F(ExchangeTest, FailuresBeforeAndDuringStreaming) {
  std::vector<uint8_t> data(300, 9);
  // ICE_Write refused: nothing streamed.
  writeResult = 1;
  EXPECT_EQ(sendBlock(link, kCmdProgramCode, "program", data, 0), 0);
  EXPECT_TRUE(device.features.empty());
  writeResult = 0;

  // A failed send ends streaming; the status report decides.
  device.failFeatureAt = 1;
  // The second report is refused, yet the status scripted here says success, so the block counts
  // as passed with a single report kept.
  answerStatus(0, 0, 0);
  sink.events.clear();
  EXPECT_EQ(sendBlock(link, kCmdProgramCode, "program", data, 0), 1);
  EXPECT_EQ(device.features.size(), 1u);
  EXPECT_EQ(sink.events.back().kind, EventKind::Finished);

  // Cancelled during the transfer: failed before the status read.
  device.failFeatureAt = SIZE_MAX;
  // failFeatureAt is compared with the size of this list, and the checks below count from zero.
  device.features.clear();
  sink.events.clear();
  sink.cancel = &cancel;
  sink.cancelAfterProgress = 2;
  answerStatus(0, 0, 0);
  EXPECT_EQ(sendBlock(link, kCmdProgramCode, "program", data, 0), 0);
  EXPECT_TRUE(link.cancelled);
  EXPECT_EQ(sink.trace(), "S0 P128 P256 X256");
  EXPECT_EQ(device.features.size(), 2u);
  // The scripted answer is still queued, which shows that the status was not read after the
  // cancel.
  EXPECT_EQ(device.inputs.size(), 1u);

  // No open device, or a feature report too short for 128 data bytes.
  device.inputs.clear();
  size_t before = writes.size();
  // A length of 65 leaves room for only 64 data bytes after the id.
  hid[kHidFeatureLength] = 65;
  EXPECT_EQ(sendBlock(link, kCmdProgramCode, "program", data, 0), 0);
  hid[kHidFeatureLength] = 129;
  std::memset(hid.data() + kHidHandle, 0, 4);
  EXPECT_EQ(sendBlock(link, kCmdProgramCode, "program", data, 0), 0);
  // Neither call got as far as ICE_Write.
  EXPECT_EQ(writes.size(), before);
}

TEST_F(ExchangeTest, TokenIsFreshFromTimeAndTicks) {
  // Same second and tick: the same token; the token lands in Ice.
  VirtualClock a, b;
  EXPECT_EQ(makeToken(a), makeToken(b));
  a.advance(1);
  // The token is the low byte of the tick count times the first random number after seeding with
  // the time. Clock b is only one millisecond behind a, so it still yields the same seed. The
  // expected value is taken before putFreshToken seeds the generator itself.
  std::srand(unsigned(b.now()));
  uint8_t expected = uint8_t(uint32_t(a.tickMs()) * uint32_t(std::rand()));
  EXPECT_EQ(putFreshToken(driver, a), expected);
  EXPECT_EQ(ice[kIceToken], expected);
}

TEST(ProgressDrawing, SplitPointTextAndErase) {
  PaneRect pane{0, 0, 302, 20};  // bar 1..301, 300 wide
  auto d = progressDrawing(pane, 50, "Completed");
  EXPECT_EQ(d.bar.left, 1);
  EXPECT_EQ(d.bar.right, 301);
  // The left edge plus the share of the width: 1 + 300 * 50 / 100 = 151. In the same way 0 percent
  // gives 1 and 100 percent gives 301.
  EXPECT_EQ(d.split, 151);
  EXPECT_TRUE(d.filled);
  EXPECT_EQ(d.text, "Completed ...50%");
  EXPECT_EQ(d.textX, 147);
  EXPECT_EQ(d.textY, 5);
  EXPECT_EQ(progressDrawing(pane, 0, "Completed").split, 1);
  EXPECT_EQ(progressDrawing(pane, 100, "Completed").split, 301);
  // A negative percentage asks for the bar to be erased: no fill and no text.
  auto erased = progressDrawing(pane, -1, "Completed");
  EXPECT_FALSE(erased.filled);
  EXPECT_EQ(erased.split, 1);  // button face over the whole bar
  EXPECT_TRUE(erased.text.empty());
}

}  // namespace
}  // namespace tolvar::programmer
