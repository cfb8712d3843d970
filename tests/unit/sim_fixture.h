// A brisa-sim server on a private socket (or TCP port) for one test, with the process's
// backend pointed at it (BRISA_SIM_SOCKET), and a few report helpers.
#pragma once
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/brisa_protocol.h"
#include "platform/clock.h"
#include "platform/device_watcher.h"
#include "platform/environment.h"
#include "platform/hid_backend.h"
#include "sim/sim_server.h"
#include "tests/sim_transport.h"

namespace brisa::testing {

// A virtual clock whose long sleeps also let a few real milliseconds pass, so
// that the simulator, which rejoins the bus in real time, keeps up with the
// one-second connection attempts of the firmware update.
class PacedClock : public tolvar::VirtualClock {
 public:
  void sleepMs(uint32_t ms) override {
    VirtualClock::sleepMs(ms);
    if (ms >= 1000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};

// Where a test's simulator listens (on TCP: a port the system picks).
inline std::string privateSocket() {
  static std::atomic<int> n{0};
  return tolvar::test::simListenEndpoint((std::filesystem::temp_directory_path() /
                                          ("brisa-test-" + std::to_string(getpid()) + "-" + std::to_string(n++) + ".sock"))
                                             .string());
}

struct SimRun {
  std::unique_ptr<sim::SimServer> server;
  std::vector<std::string> log;

  explicit SimRun(sim::Config config = {}) {
    config.rejoinMs = 5;
    server = std::make_unique<sim::SimServer>(config);
    server->setLog([this](const std::string& s) { log.push_back(s); });
    if (server->start(privateSocket()) != 0) throw std::runtime_error("brisa-sim did not start");
    if (tolvar::test::simOverTcp() != server->socketPath().starts_with("tcp:127.0.0.1:"))
      throw std::runtime_error("brisa-sim listens on " + server->socketPath() + ", not over this run's transport");
    tolvar::setEnvironmentVariable("BRISA_SIM_SOCKET", server->socketPath());
  }
  ~SimRun() {
    server->stop();
    tolvar::unsetEnvironmentVariable("BRISA_SIM_SOCKET");
  }

  // Waits (in real time, bounded) until the adapter is on the bus with pid.
  bool waitFor(uint16_t pid, bool present = true) {
    for (int i = 0; i < 400; ++i) {
      if (server->present() == present && (!present || server->productId() == pid)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

// Builds a command request of length L: 0, 0x55, token, 1, command, parameters.
inline std::vector<uint8_t> command(uint8_t cmd, uint8_t token, std::vector<uint8_t> params = {},
                                    size_t length = kApFeatureLength) {
  std::vector<uint8_t> r(length, 0);
  r[1] = kRequestMarker;
  r[2] = token;
  r[3] = kRequestKind;
  r[4] = cmd;
  for (size_t i = 0; i < params.size(); ++i) r[5 + i] = params[i];
  return r;
}

// Collects watcher events and waits for a count of them.
struct EventLog {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<tolvar::DeviceEvent> events;

  tolvar::DeviceEventCallback callback() {
    return [this](const tolvar::DeviceEvent& e) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(e);
      cv.notify_all();
    };
  }
  std::vector<tolvar::DeviceEvent> waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return events.size() >= count; });
    return events;
  }
};

}  // namespace brisa::testing
