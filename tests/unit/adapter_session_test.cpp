// The adapter chosen by an AdapterSelector value, through the one session
// factory, against two simulated adapters: the driver library opens the
// adapter the selector names, and a claim without one is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/adapter_environment.h"
#include "platform/adapter_selector.h"
#include "programmer/link/adapter_session.h"
#include "sim/sim_server.h"
#include "tests/unit/sim_fixture.h"

namespace tolvar::programmer {
namespace {

namespace fs = std::filesystem;

// The kind comes from the shape of the text alone. A path such as "sims/brisa.sock" or a "tcp:"
// prefix gives a simulator socket, a hidraw name gives a node, and "TLV-0042", which has neither
// shape, is taken as a serial number.
TEST(AdapterSelector, ParsesWhatUsersNameAnAdapterBy) {
  using Kind = AdapterSelector::Kind;
  struct Case {
    const char* text;
    Kind kind;
  } cases[] = {
      {"", Kind::OnlyOne},
      {"/dev/hidraw3", Kind::Node},
      {"hidraw3", Kind::Node},
      {"sims/brisa.sock", Kind::SimSocket},
      {"tcp:localhost:5000", Kind::SimSocket},
      {"TLV-0042", Kind::Serial},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const AdapterSelector s = AdapterSelector::parse(c.text);
    EXPECT_EQ(s.kind(), c.kind);
    // The value stays as typed: "hidraw3" is not expanded to "/dev/hidraw3" here, so bridging the
    // two is left to matches(), checked below.
    EXPECT_EQ(s.value(), c.text);
  }
  HidDeviceInfo device;
  device.serialNumber = "TLV-0042";
  device.location = "/dev/hidraw3";
  EXPECT_TRUE(AdapterSelector::parse("hidraw3").matches(device));
  EXPECT_TRUE(AdapterSelector::parse("TLV-0042").matches(device));
  // One differing digit is enough to refuse a device.
  EXPECT_FALSE(AdapterSelector::parse("TLV-0043").matches(device));
  EXPECT_TRUE(AdapterSelector::onlyOne().matches(device));
}

// Each test runs with two simulators on the bus. The environment variables belong to the whole
// process, so TearDown() clears what SetUp() or a session has set before the next test begins.
class AdapterSessionTest : public ::testing::Test {
 protected:
  std::unique_ptr<brisa::sim::SimServer> first, second;

  void SetUp() override {
    unsetenv("BRISA_ADAPTER");
    first = start("TLV-0001");
    second = start("TLV-0002");
    // Both sockets share one variable, separated by a colon. setenv() copies its argument, so the
    // temporary string may die after the call.
    setenv("BRISA_SIM_SOCKET", (first->socketPath() + ":" + second->socketPath()).c_str(), 1);
  }
  void TearDown() override {
    first->stop();
    second->stop();
    unsetenv("BRISA_SIM_SOCKET");
    unsetenv("BRISA_ADAPTER");
  }
  static std::unique_ptr<brisa::sim::SimServer> start(const std::string& serial) {
    brisa::sim::Config config;
    // The adapter's lock is named after its serial number: unique to this run.
    config.serial = serial + "-" + std::to_string(getpid());
    auto sim = std::make_unique<brisa::sim::SimServer>(config);
    sim->setLog([](const std::string&) {});
    // ASSERT_* needs a function returning void, so a failed start is only recorded here and the
    // server is returned all the same.
    EXPECT_EQ(sim->start(brisa::testing::privateSocket()), 0u);
    return sim;
  }
  // Both directories point at the build output, where the driver library lies; a test that wants
  // it not found must override both.
  static SessionRequest request(AdapterSelector selector) {
    SessionRequest r;
    r.selector = std::move(selector);
    r.exeDir = r.searchRoot = TOLVAR_BIN_DIR;
    return r;
  }
  // Has to build the name just as start() does: in process 812, "TLV-0001" becomes "TLV-0001-812"
  // in both places.
  static std::string serial(const std::string& name) { return name + "-" + std::to_string(getpid()); }
  // The serial number of the adapter the driver library opens.
  static std::string connectedSerial(AdapterSession& session) {
    // "(none)" equals no serial number used here, so a failed connect shows up as a mismatch in
    // the caller's EXPECT_EQ.
    if (session.driver.connect(0, 0, 1) != 0 || !session.driver.device()) return "(none)";
    std::string serial = session.driver.device()->info().serialNumber;
    session.driver.disconnect();
    return serial;
  }
};

TEST_F(AdapterSessionTest, TheSelectorDecidesWhichAdapterTheDriverLibraryOpens) {
  SessionProblem problem;
  // Two adapters and no choice: refused, both listed.
  EXPECT_FALSE(AdapterSession::open(request(AdapterSelector::onlyOne()), &problem));
  EXPECT_EQ(problem.kind, SessionProblem::Kind::Several);
  EXPECT_EQ(problem.adapters.size(), 2u);

  // No simulator carries this name, so the refusal is NoMatch although two adapters are present.
  // The same problem object is filled again by each refusal.
  EXPECT_FALSE(AdapterSession::open(request(AdapterSelector::serial("TLV-0009")), &problem));
  EXPECT_EQ(problem.kind, SessionProblem::Kind::NoMatch);

  // One selector picks the second adapter and the other the first, so a factory that simply took
  // the first adapter found would fail. In the list, serial is still the fixture's function;
  // inside the loop body it is the string.
  for (const auto& [selector, serial] :
       {std::pair{AdapterSelector::serial(serial("TLV-0002")), serial("TLV-0002")},
        std::pair{AdapterSelector::simSocket(first->socketPath()), serial("TLV-0001")}}) {
    SCOPED_TRACE(serial);
    auto session = AdapterSession::open(request(selector), &problem);
    ASSERT_TRUE(session) << int(problem.kind);
    ASSERT_TRUE(session->adapter());
    EXPECT_EQ(session->adapter()->serialNumber, serial);
    EXPECT_EQ(connectedSerial(*session), serial);
    // The choice is what the environment now tells the driver library.
    EXPECT_EQ(environmentSelector(), selector);
  }
}

TEST_F(AdapterSessionTest, ASimulatorSocketAloneIsTheBus) {
  // A simulator that BRISA_SIM_SOCKET does not name becomes the bus.
  auto third = start("TLV-0003");
  // Narrowed to the first simulator, so that the third runs without being named here and only the
  // selector can lead to it.
  setenv("BRISA_SIM_SOCKET", first->socketPath().c_str(), 1);
  SessionProblem problem;
  auto session = AdapterSession::open(request(AdapterSelector::simSocket(third->socketPath())), &problem);
  ASSERT_TRUE(session) << int(problem.kind);
  EXPECT_EQ(connectedSerial(*session), serial("TLV-0003"));
  // The session is released while its simulator still runs. TearDown() does not know the third
  // server, so the test stops it itself.
  session.reset();
  third->stop();
}

TEST_F(AdapterSessionTest, AMissingDriverLibraryIsSaid) {
  const fs::path empty = fs::temp_directory_path() / ("tolvar-session-" + std::to_string(getpid()));
  fs::create_directories(empty);
  // The selector names an adapter that is running, so the refusal can only come from the library.
  SessionRequest r = request(AdapterSelector::serial(serial("TLV-0001")));
  r.exeDir = r.searchRoot = empty;
  SessionProblem problem;
  EXPECT_FALSE(AdapterSession::open(r, &problem));
  EXPECT_EQ(problem.kind, SessionProblem::Kind::Library);
  EXPECT_EQ(problem.libraryFailure, DriverLibrary::Failure::NotFound);
  fs::remove_all(empty);
}

}  // namespace
}  // namespace tolvar::programmer
