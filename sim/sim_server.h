// SimServer: brisa-sim's socket side. It carries the reports of the sim HID
// backend (platform/hid_sim_wire.h) to the adapter model, pushes input
// reports to the open handles and arrival/removal events to watchers, and
// takes the adapter off the bus and back at every mode change. Tests start it
// in-process on a private socket; the brisa-sim daemon is a thin main around it.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/stream_socket.h"
#include "sim/adapter.h"

namespace brisa::sim {

class SimServer {
 public:
  explicit SimServer(Config config);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Listens on endpoint, a Unix socket's path (a stale socket file there is
  // replaced) or "tcp:HOST:PORT" (port 0: the system picks one), and serves
  // on a thread of its own. 0 or a system error code.
  uint32_t start(const std::string& endpoint);
  void stop();
  // The endpoint as clients name it in BRISA_SIM_SOCKET: the socket's path,
  // or "tcp:HOST:PORT" with the port it listens on.
  const std::string& socketPath() const { return socketPath_; }

  // The device's path while it is on the bus, e.g.
  // "\\?\HID#Vid_f5a1&Pid_0325#sim0#{4d1e55b2-f16f-11cf-88cb-001111000030}".
  std::string devicePath() const;
  bool present() const;
  uint16_t productId() const;

  // Runs f on the adapter model under the server's lock.
  template <typename F>
  auto inspect(F f) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(static_cast<const Adapter&>(adapter_));
  }
  // Runs f on the adapter model under the server's lock, to change it (the
  // target taken out or put in).
  template <typename F>
  auto change(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(adapter_);
  }
  std::vector<std::string> complaints() const;
  // Client connections that hold the device open, and watchers.
  size_t openHandles() const;
  size_t watchers() const;
  // All client connections, whatever their role.
  size_t clients() const;

  // Limits that keep one client from holding the server: connections at
  // once, and bytes queued for a client that does not read its answers
  // (beyond that it is disconnected). Frames are limited by kMaxFrame, so a
  // client holds at most that much of an unfinished frame.
  static constexpr size_t kMaxClients = 64;
  static constexpr size_t kMaxQueued = 1 << 20;

  // Takes the adapter off the bus or puts it back, as a cable would.
  void unplug();
  void plug();

  // Where complaints and the server's own notes (clients it disconnects or
  // turns away) are written, besides the model's list (default: stderr).
  void setLog(std::function<void(const std::string&)> log);
  // Sees every frame a client sends, as it arrives (the client's number, the
  // frame's type and payload), for recording a session. Called on the
  // server's thread.
  using Trace = std::function<void(uint64_t client, uint8_t type, const std::vector<uint8_t>& payload)>;
  void setTrace(Trace trace);

 private:
  struct Client;
  struct Timer {
    std::chrono::steady_clock::time_point due;
    std::function<void()> action;
  };

  void run();
  void handleFrame(Client& c, uint8_t type, const std::vector<uint8_t>& payload);
  void apply(const Effects& fx);
  void leaveBus(uint16_t rejoinAs);
  void joinBus(uint16_t productId);
  void pushInput(const std::vector<uint8_t>& report, uint64_t session);
  void pushWatchers(uint8_t type, uint16_t productId);
  void send(Client& c, const std::vector<uint8_t>& frame);
  void flush(Client& c);
  void drop(Client& c);
  // Wire form of the device's reports (kOpenWire handles).
  uint32_t setReportWire(uint8_t kind, uint8_t id, const std::vector<uint8_t>& bytes, Effects& fx);
  std::vector<uint8_t> toWire(const std::vector<uint8_t>& report, uint8_t id) const;
  void wake();
  std::string pathFor(uint16_t productId) const;

  // Gives up unfinished frames and exchanges stalled for stallMs_; the
  // time until the next such deadline (-1: none).
  int giveUpStalled(std::chrono::steady_clock::time_point now);

  Adapter adapter_;
  std::function<void(const std::string&)> log_;
  Trace trace_;
  uint32_t rejoinMs_;
  uint32_t stallMs_;
  std::chrono::steady_clock::time_point ownerSeen_{};  // the transfer owner's last report
  mutable std::mutex mutex_;
  std::string socketPath_;
  tolvar::net::SocketHandle listener_ = tolvar::net::kNoSocket;
  std::unique_ptr<tolvar::net::Waker> waker_;
  bool running_ = false;
  bool present_ = true;
  uint64_t session_ = 1;
  uint64_t nextClientId_ = 1;
  uint64_t transferOwner_ = 0;  // the client whose report last reached the adapter
  std::string serial_;
  bool numberedReports_ = false;
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<Timer> timers_;
  std::thread thread_;
};

// The daemon's command line: "brisa-sim --socket PATH [options]" or
// "brisa-sim --listen ENDPOINT [options]".
struct CommandLine {
  std::string socketPath;  // the endpoint to listen on
  Config config;
  // A line of adapters: count of them, serial numbers SIM0001 ... (or the
  // --serial text followed by the number), each on its own socket
  // (socketPath with "-1", "-2", ... appended when count > 1).
  uint32_t count = 1;
  // Each target is taken out and a new one put in every so many
  // milliseconds (0: never); it stays out for targetAwayMs.
  uint32_t targetChangeMs = 0;
  uint32_t targetAwayMs = 0;
  bool help = false;
  bool version = false;
};
// Parses argv; false and *error set on a bad option.
bool parseCommandLine(const std::vector<std::string>& args, CommandLine* out, std::string* error);
// The help, and its first line alone.
std::string usageText();
extern const char* const kUsageLine;

}  // namespace brisa::sim
