// The command exchange through the real driver library against the simulated
// adapter on a private socket, on a virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/clock.h"
#include "platform/module.h"
#include "programmer/link/adapter_driver.h"
#include "programmer/link/command_exchange.h"
#include "sim/sim_server.h"
#include "tests/unit/exchange_sim_support.h"

namespace tolvar::programmer {
namespace {

using testing_sim::fault;

// The done counts of the progress events, and the messages.
class RecordingSink : public EventSink {
 public:
  std::vector<uint64_t> progress;
  std::vector<std::string> messages;
  void onEvent(const OperationEvent& e) override {
    if (e.kind == EventKind::Progress) progress.push_back(e.done);
    if (!e.text.empty()) messages.push_back(e.text);
  }
};

class ExchangeSimTest : public ::testing::Test {
 protected:
  std::string socket = testing_sim::privateSocket("tolvar-xchg-");
  std::unique_ptr<brisa::sim::SimServer> sim;
  // Declared before driver, which is bound to its entry points: members are destroyed in reverse
  // order, so the module outlives the driver that calls into it.
  std::unique_ptr<Module> library;
  AdapterDriver driver;
  VirtualClock clock;
  RecordingSink sink;
  // Built from the members above, so it has to stay declared after them.
  LinkContext link{driver, clock, sink, "Update Programmer"};

  void SetUp() override {
    uint32_t error = 0;
    library = Module::load(std::filesystem::path(TOLVAR_BIN_DIR) / libraryFileName("M0Plus_Brisa"), &error);
    ASSERT_TRUE(library) << error;
    driver = AdapterDriver::bind(*library);
    ASSERT_TRUE(driver.complete());
  }

  void start(brisa::sim::Config config) {
    // One test may start several simulators. The open connection is closed before the server
    // behind it stops.
    if (sim) {
      driver.disconnect();
      sim->stop();
    }
    sim = std::make_unique<brisa::sim::SimServer>(config);
    sim->setLog([](const std::string&) {});
    ASSERT_EQ(sim->start(socket), 0u);
    // The name actually in use can differ from the one asked for, as on TCP, and a later start()
    // reuses it. The variable has to be set before connect(), because the library runs in this
    // process and looks for the simulator there.
    socket = sim->socketPath();
    setenv("BRISA_SIM_SOCKET", socket.c_str(), 1);
    ASSERT_EQ(driver.connect(0, 0, 1), 0);
    ASSERT_NE(driver.device(), nullptr);
  }

  void TearDown() override {
    driver.disconnect();
    if (sim) {
      // The streamed front() is evaluated only when the expectation fails, so it is not reached on
      // an empty list.
      EXPECT_TRUE(sim->complaints().empty()) << sim->complaints().front();
      sim->stop();
    }
    unsetenv("BRISA_SIM_SOCKET");
  }

};

TEST_F(ExchangeSimTest, BlockReachesTheAdapterWhateverTheTokenEcho) {
  brisa::sim::Config config;
  config.faults = {fault("28:token")};  // the echo never matches
  start(config);
  EXPECT_EQ(driver.featureReportLength(), brisa::kApFeatureLength);
  std::vector<uint8_t> data(300);
  // The value wraps every 256 bytes: index 0 gives 255, index 255 gives 0 and index 256 gives 255
  // again.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(255 - i);
  EXPECT_EQ(sendBlock(link, kCmdOfflineCode, "download", data, 0), 1);
  EXPECT_EQ(sim->inspect([](const brisa::sim::Adapter& a) { return a.target().offlineCode; }), data);
  // The counts are cumulative: 300 bytes go out as 128, 128 and 44.
  EXPECT_EQ(sink.progress, (std::vector<uint64_t>{128, 256, 300}));

  // A block of length 0 is announced and answered too.
  EXPECT_EQ(sendBlock(link, kCmdOfflineHeader, "download", {}, 0), 1);
  EXPECT_TRUE(sink.messages.empty());
}

TEST_F(ExchangeSimTest, VoltageWindowOfTheStatusReport) {
  // Status code 2 fails the block in each case, but the message appears only outside 1800 to 5500
  // mV, both limits included. The rows sit on each limit and one millivolt beyond it.
  struct Case {
    uint16_t mv;
    bool message;
  } cases[] = {{1799, true}, {1800, false}, {3300, false}, {5500, false}, {5501, true}};
  std::vector<uint8_t> data(40, 0x11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mv);
    brisa::sim::Config config;
    config.voltageMv = c.mv;
    config.faults = {fault("27:status:2")};
    start(config);
    // The sink lives for the whole test, so messages of the previous case are dropped here.
    sink.messages.clear();
    EXPECT_EQ(sendBlock(link, kCmdOfflineHeader, "download", data, 0), 0);
    EXPECT_EQ(sink.messages,
              c.message ? std::vector<std::string>{"DUT's voltage is out of range !"} : std::vector<std::string>{});
  }
}

TEST_F(ExchangeSimTest, SilentAdapterTimesOutAfterFourSeconds) {
  brisa::sim::Config config;
  config.faults = {fault("27:silent")};
  start(config);
  std::vector<uint8_t> data(10, 1);
  uint64_t before = clock.elapsedMs();
  EXPECT_EQ(sendBlock(link, kCmdOfflineHeader, "download", data, 0), 0);
  // The equality is exact: the status wait is the only thing in this block that moves the virtual
  // clock.
  EXPECT_EQ(clock.elapsedMs() - before, kStatusWaitMs);
  EXPECT_TRUE(sink.messages.empty());
}

}  // namespace
}  // namespace tolvar::programmer
