// brisa-sim among clients that misbehave, and tolvar processes that share an
// adapter: a client that leaves in the middle of a block, clients that send
// and never read, oversized frames, a tolvar killed with SIGKILL while its
// private simulator runs, and a second tolvar on an adapter in use.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <thread>

#include "protocol/brisa_protocol.h"
#include "platform/hid_backend.h"
#include "platform/hid_sim_wire.h"
#include "sim/sim_server.h"
#include "tests/sim_transport.h"
#include "tests/e2e/tolvar_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvar::test::Outcome;
namespace wire = tolvar::simwire;

const std::string kBlink = std::string(TOLVAR_FIXTURES) + "/../../samples/blink.hex";
constexpr uint16_t kZr32k1aIndex = 43;

// Waits (real time, for other processes) until done() or the limit.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class SimClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: the simulators' socket paths below it must fit a Unix socket address.
    static int test = 0;
    dir = fs::temp_directory_path() / ("tolvar-simclients-" + std::to_string(getpid()) + "-" + std::to_string(test++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    socket = tolvar::test::simListenEndpoint((dir / "sim.sock").string());
  }
  void TearDown() override {
    if (sim) sim->stop();
    fs::remove_all(dir);
  }

  brisa::sim::SimServer& startSim(std::vector<std::string> faults = {}, uint32_t stallMs = 5000) {
    brisa::sim::Config config;
    config.partIndex = kZr32k1aIndex;
    config.rejoinMs = 20;
    config.stallMs = stallMs;
    for (const std::string& f : faults) {
      std::string why;
      config.faults.push_back(*brisa::sim::parseFault(f, &why));
    }
    sim = std::make_unique<brisa::sim::SimServer>(config);
    sim->setLog(simLog ? simLog : [](const std::string&) {});
    EXPECT_EQ(sim->start(socket), 0u);
    socket = sim->socketPath();
    return *sim;
  }

  tolvar::test::EnvChanges env() const {
    return {{"BRISA_SIM_SOCKET", socket}, {"BRISA_ADAPTER", std::nullopt}, {"TMPDIR", dir.string()},
            {"XDG_RUNTIME_DIR", dir.string()}};
  }

  // A raw client of the simulator: one frame sent, its answer read.
  static bool ask(int fd, wire::Writer& w, uint8_t* type, std::vector<uint8_t>* payload) {
    return wire::sendFrame(fd, w.frame()) && wire::receiveFrame(fd, type, payload);
  }

  // A raw client that opens the adapter and starts an off-line header block
  // of 1024 bytes with the request and the given data reports, each taken;
  // its socket, or -1.
  int startBlock(const std::vector<std::vector<uint8_t>>& reports) {
    int fd = wire::connectSocket(socket, nullptr);
    if (fd < 0) return -1;
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    wire::Writer open(wire::kOpen);
    open.str(sim->devicePath());
    std::vector<uint8_t> request(brisa::kApFeatureLength, 0);
    request[1] = brisa::kRequestMarker;
    request[2] = 0x5A;
    request[3] = brisa::kRequestKind;
    request[4] = brisa::kCmdOfflineHeader;
    request[brisa::kRequestLength + 1] = 0x04;  // 1024, little-endian
    bool taken = ask(fd, open, &type, &payload);
    std::vector<std::vector<uint8_t>> all{request};
    all.insert(all.end(), reports.begin(), reports.end());
    for (const auto& report : all) {
      wire::Writer w(wire::kSetFeature);
      w.raw(report.data(), report.size());
      taken = taken && ask(fd, w, &type, &payload) && type == wire::kResult && payload == std::vector<uint8_t>(4, 0);
    }
    if (!taken) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  fs::path dir;
  std::string socket;
  // The simulator's notes, where a test reads them (set before startSim).
  std::function<void(const std::string&)> simLog;
  std::unique_ptr<brisa::sim::SimServer> sim;
};

TEST_F(SimClientsTest, AClientThatLeavesMidBlockLeavesNoHalfBlock) {
  startSim();
  std::vector<uint8_t> data(brisa::kApFeatureLength, 0x11);
  data[0] = 0;
  int fd = startBlock({data});
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_TRUE(eventually([&] { return sim->clients() == 0; }));

  Outcome r = tolvar::test::runTolvar(dir, {"program", kBlink, "--part", "ZR32K1A"}, env());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(sim->complaints().empty()) << sim->complaints().front();
}

// Clients that send requests and never read the answers are disconnected
// for that, one by one, while another client's every request is answered.
// (A simulator that waited on a full socket instead would never answer the
// other client, whose requests then fail.)
TEST_F(SimClientsTest, ClientsThatNeverReadSlowNoOneAndAreDisconnected) {
  // Shared: the simulator outlives this body and may still take notes.
  auto notReading = std::make_shared<std::atomic<int>>(0);
  simLog = [notReading](const std::string& note) {
    if (note.find("does not read its answers") != std::string::npos) ++*notReading;
  };
  startSim();
  std::atomic<int> ended{0};
  std::vector<std::thread> flooders;
  for (int i = 0; i < 3; ++i) {
    flooders.emplace_back([&] {
      int fd = wire::connectSocket(socket, nullptr);
      wire::Writer w(wire::kEnumerate);
      // Requests without ever reading an answer, until the simulator hangs up.
      for (int n = 0; fd >= 0 && n < 2000000 && wire::sendFrame(fd, w.frame()); ++n) {
      }
      if (fd >= 0) ::close(fd);
      ++ended;
    });
  }
  auto backend = tolvar::simHidBackend(socket);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(backend->enumerate().size(), 1u) << i;
  for (auto& t : flooders) t.join();
  EXPECT_EQ(ended, 3);
  EXPECT_EQ(*notReading, 3);
  EXPECT_TRUE(eventually([&] { return sim->clients() == 0; }));
  EXPECT_EQ(tolvar::test::runTolvar(dir, {"firmware", "--check"}, env()).status, 0);
}

TEST_F(SimClientsTest, AnOversizedFrameEndsOnlyItsConnection) {
  startSim();
  // A partial frame of the largest size waits without holding anyone up.
  int partial = wire::connectSocket(socket, nullptr);
  ASSERT_GE(partial, 0);
  const uint32_t most = wire::kMaxFrame;
  const uint8_t head[5] = {uint8_t(most), uint8_t(most >> 8), uint8_t(most >> 16), uint8_t(most >> 24), wire::kSetFeature};
  ASSERT_EQ(::send(partial, head, sizeof head, MSG_NOSIGNAL), ssize_t(sizeof head));

  int fd = wire::connectSocket(socket, nullptr);
  ASSERT_GE(fd, 0);
  const uint32_t tooLong = wire::kMaxFrame + 1;
  const uint8_t big[5] = {uint8_t(tooLong), uint8_t(tooLong >> 8), uint8_t(tooLong >> 16), uint8_t(tooLong >> 24), 1};
  ASSERT_EQ(::send(fd, big, sizeof big, MSG_NOSIGNAL), ssize_t(sizeof big));
  char byte = 0;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // the simulator hung up
  ::close(fd);

  EXPECT_EQ(tolvar::test::runTolvar(dir, {"firmware", "--check"}, env()).status, 0);
  ::close(partial);
}

// Clients that hold every connection with an unfinished frame, and one that
// stops in the middle of a block while it stays connected, lock nobody out
// for longer than the stall time: then they are given up.
TEST_F(SimClientsTest, StalledClientsAreGivenUpAndTheNextHostGetsTheAdapter) {
  startSim({}, 1000);
  std::vector<int> held;
  // One opens the adapter, starts a 1024-byte block and sends nothing more.
  int stalled = startBlock({});
  ASSERT_GE(stalled, 0);
  // The others take the rest of the connections, each with half a frame.
  while (held.size() + 1 < brisa::sim::SimServer::kMaxClients) {
    int fd = wire::connectSocket(socket, nullptr);
    ASSERT_GE(fd, 0);
    const uint8_t half[3] = {9, 0, 0};
    ASSERT_EQ(::send(fd, half, sizeof half, MSG_NOSIGNAL), ssize_t(sizeof half));
    held.push_back(fd);
  }
  ASSERT_TRUE(eventually([&] { return sim->clients() == 1; }, 5s));  // only the stalled block's client is left
  Outcome r = tolvar::test::runTolvar(dir, {"program", kBlink, "--part", "ZR32K1A"}, env());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (int fd : held) ::close(fd);
  ::close(stalled);
}

// The private simulator of a tolvar that SIGKILL ends goes with it, socket and all.
TEST_F(SimClientsTest, APrivateSimulatorEndsWithItsKilledTolvar) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    tolvar::test::Running run = tolvar::test::startTolvar(
        dir, {"program", kBlink, "--part", "ZR32K1A", "--sim", "--sim-arg=--fault", "--sim-arg=13:slow:20000"},
        {{"BRISA_SIM_SOCKET", std::nullopt}, {"TMPDIR", dir.string()}, {"XDG_RUNTIME_DIR", dir.string()}});
    auto simSocket = [&]() -> fs::path {
      for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("tolvar-sim-", 0) == 0) return e.path();
      return {};
    };
    ASSERT_TRUE(eventually([&] { return !simSocket().empty(); })) << "no private simulator came up";
    // Its process: the child of tolvar.
    pid_t simPid = -1;
    ASSERT_TRUE(eventually([&] {
      for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream stat(e.path() / "stat");
        std::string pid, comm, state;
        long ppid = 0;
        if (stat >> pid >> comm >> state >> ppid && ppid == run.pid && comm == "(brisa-sim)") simPid = std::stoi(pid);
      }
      return simPid > 0;
    }));
    std::this_thread::sleep_for(100ms);
    ::kill(run.pid, SIGKILL);
    EXPECT_EQ(tolvar::test::finishTolvar(run).status, -1);
    auto simEnded = [&] {
      std::ifstream stat("/proc/" + std::to_string(simPid) + "/stat");
      std::string pid, comm, state;
      return !(stat >> pid >> comm >> state) || state == "Z";
    };
    EXPECT_TRUE(eventually(simEnded)) << "brisa-sim " << simPid << " outlived its tolvar";
    EXPECT_TRUE(eventually([&] { return simSocket().empty(); })) << simSocket();
  }
}

TEST_F(SimClientsTest, ASecondTolvarOnTheSameAdapterIsToldItIsBusyWhateverItsEnvironment) {
  startSim({"13:slow:1500"});  // the first run waits for its erase
  tolvar::test::Running first = tolvar::test::startTolvar(dir, {"program", kBlink, "--part", "ZR32K1A"}, env(), "-first");
  ASSERT_TRUE(eventually([&] { return sim->openHandles() > 0; }));
  // The second runs as another user would, or a job with its own environment:
  // its runtime and temporary folders are not the first one's.
  fs::create_directories(dir / "other-user");
  tolvar::test::EnvChanges otherUser = env();
  for (auto& [name, value] : otherUser)
    if (name == "XDG_RUNTIME_DIR" || name == "TMPDIR") value = (dir / "other-user").string();
  Outcome second = tolvar::test::runTolvar(dir, {"program", kBlink, "--part", "ZR32K1A"}, otherUser);
  EXPECT_EQ(second.status, 3) << second.err;
  EXPECT_NE(second.err.find("is busy: another program is using it"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find(socket), std::string::npos) << second.err;
  Outcome done = tolvar::test::finishTolvar(first);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(sim->complaints().empty()) << sim->complaints().front();
}

}  // namespace
