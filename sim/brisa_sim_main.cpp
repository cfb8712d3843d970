// brisa-sim: the simulated Brisa adapter as a daemon on a Unix socket or a
// TCP port, or a line of them (--count), each on its own socket or port.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/errors.h"
#include "platform/stop_request.h"
#include "platform/stream_socket.h"
#include "sim/sim_server.h"

namespace {

// Takes each target out and puts a new one in, every changeMs, until stopped.
class TargetChanger {
 public:
  TargetChanger(std::vector<std::unique_ptr<brisa::sim::SimServer>>& servers, uint32_t changeMs, uint32_t awayMs)
      : thread_([this, &servers, changeMs, awayMs] {
          std::unique_lock<std::mutex> lock(mutex_);
          const auto away = std::chrono::milliseconds(awayMs);
          const auto present = std::chrono::milliseconds(changeMs - awayMs);
          while (!stopping_) {
            if (wake_.wait_for(lock, present, [this] { return stopping_; })) break;
            for (auto& s : servers) s->change([](brisa::sim::Adapter& a) { a.removeTarget(); });
            wake_.wait_for(lock, away, [this] { return stopping_; });
            for (auto& s : servers) s->change([](brisa::sim::Adapter& a) { a.insertTarget(); });
          }
        }) {}
  ~TargetChanger() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace brisa::sim;
  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine cl;
  std::string error;
  if (!parseCommandLine(args, &cl, &error)) {
    std::cerr << "brisa-sim: " << error << "\n" << kUsageLine;
    return 2;
  }
  if (cl.help) {
    std::cout << usageText();
    return 0;
  }
  if (cl.version) {
    std::cout << "brisa-sim " << TOLVAR_VERSION << "\n";
    return 0;
  }
  tolvar::holdStopRequests();  // before the server threads start

  // One adapter on the socket, or a line of them: SIM0001 on PATH-1, ...
  std::vector<std::unique_ptr<SimServer>> servers;
  std::string sockets;
  for (uint32_t i = 1; i <= cl.count; ++i) {
    Config config = cl.config;
    std::string socket = cl.socketPath;
    if (cl.count > 1) {
      char number[16];
      std::snprintf(number, sizeof number, "%04u", i);
      config.serial = (cl.config.serial.empty() ? std::string("SIM") : cl.config.serial) + number;
      // A TCP line takes a port of its own for each adapter (port 0: the
      // system picks each); a Unix line a socket each beside the path.
      if (socket.rfind("tcp:", 0) != 0) socket += "-" + std::to_string(i);
    }
    servers.push_back(std::make_unique<SimServer>(config));
    if (uint32_t e = servers.back()->start(socket)) {
      std::cerr << "brisa-sim: cannot listen on " << socket << ": " << tolvar::errorMessage(e) << "\n";
      return 1;
    }
    sockets += (sockets.empty() ? std::string() : std::string(1, tolvar::net::endpointListSeparator())) + servers.back()->socketPath();
  }
  if (cl.count == 1)
    std::cout << "brisa-sim: adapter 0x" << std::hex << servers.front()->productId() << std::dec << " on "
              << servers.front()->socketPath() << std::endl;
  else
    std::cout << "brisa-sim: " << cl.count << " adapters 0x" << std::hex << servers.front()->productId() << std::dec
              << ", BRISA_SIM_SOCKET=" << sockets << std::endl;
  std::unique_ptr<TargetChanger> changer;
  if (cl.targetChangeMs > 0) changer = std::make_unique<TargetChanger>(servers, cl.targetChangeMs, cl.targetAwayMs);
  tolvar::waitForStopRequest();
  changer.reset();
  for (auto& s : servers) s->stop();
  return 0;
}
