// The sim HID backend: a client of brisa-sim over its socket (Unix or TCP,
// platform/stream_socket.h), and the watcher that receives the simulator's
// arrival and removal pushes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/device_watcher.h"
#include "platform/errors.h"
#include "platform/hid_backend.h"
#include "platform/hid_sim_wire.h"
#include "platform/stream_socket.h"
#include "text/no_case.h"

namespace tolvar {


namespace {

using namespace simwire;

// One socket to the simulator. Whoever needs a frame reads the socket
// itself: a request sends its frame and reads until its reply comes, a wait
// for pushes (input reports, the device leaving, arrivals) reads until one
// comes. No thread is in between, so a round trip costs one send and,
// usually, one recv. When two threads need the socket at once, one reads and
// sorts the frames for both (the reply into its slot, pushes to the handler).
class SimConnection {
 public:
  using PushHandler = std::function<void(uint8_t type, const std::vector<uint8_t>& payload)>;

  SimConnection(net::SocketHandle socket, PushHandler push)
      : socket_(socket), push_(std::move(push)), wake_(net::makeWaker()) {}
  ~SimConnection() { net::closeSocket(socket_); }

  // Sends a request and waits for its reply; false when the simulator is gone
  // or silent for kReplyWaitMs (it answers requests at once).
  bool request(Writer& w, uint8_t* type, std::vector<uint8_t>* payload) {
    std::lock_guard<std::mutex> one(requestMutex_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return false;
      hasReply_ = false;
    }
    if (!sendFrame(socket_, w.frame())) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyWaitMs);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!hasReply_ && !closed_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (reading_) {
        cv_.wait_for(lock, left);  // the thread that reads sorts our reply
      } else if (!readFrames(lock, int(left.count()), false)) {
        return false;
      }
    }
    if (!hasReply_) return false;
    hasReply_ = false;
    *type = replyType_;
    *payload = std::move(reply_);
    return true;
  }

  // How many pushes went to the handler so far.
  uint64_t pushCount() const { return pushes_.load(); }

  // Waits at most realMs for pushes and hands them to the handler; true when
  // pushCount() has moved past seen, the connection closed or wake() was
  // called.
  bool waitForPushes(uint32_t realMs, uint64_t seen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    std::unique_lock<std::mutex> lock(mutex_);
    for (bool looked = false;; looked = true) {
      if (pushes_.load() != seen || closed_ || woken_) {
        woken_ = false;
        return true;
      }
      // Looks at the socket at least once, also when realMs is 0.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 && realMs != kForever && looked) return false;
      const int ms = realMs == kForever ? -1 : int(std::max<int64_t>(0, left.count()));
      if (reading_) {
        if (ms < 0) cv_.wait(lock);
        else cv_.wait_for(lock, std::chrono::milliseconds(ms));
      } else if (!readFrames(lock, ms, true)) {
        if (!closed_ && !woken_ && ms >= 0) return false;
      }
    }
  }

  // Ends a waitForPushes of another thread.
  void wake() {
    if (wake_) wake_->ring();
  }

  bool closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

  static constexpr uint32_t kForever = UINT32_MAX;

 private:
  static constexpr uint32_t kReplyWaitMs = 10000;

  // Reads what the socket has (waiting at most ms, -1 for ever) and sorts
  // the frames, with mutex_ released while it waits. False when nothing
  // came in time.
  bool readFrames(std::unique_lock<std::mutex>& lock, int ms, bool wakeable) {
    reading_ = true;
    lock.unlock();
    bool got = false, gone = false, woken = false;
    if (wakeable) {
      // Waits for the socket or for wake().
      std::vector<net::PollEntry> entries(1);
      entries[0].socket = socket_;
      if (!net::pollSockets(entries, ms, wake_.get(), &woken)) gone = true;
      if (entries[0].readable || entries[0].failed) got = fill(0, &gone);
    } else {
      // A reply is on its way: one receive, bounded by what is left of the
      // reply wait.
      got = fill(ms, &gone);
    }
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> frames;
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    while (takeFrame(&type, &payload, &gone)) frames.emplace_back(type, std::move(payload));
    for (auto& [type, payload] : frames)
      if (!(type >= 0x81 && type <= 0x8F) && push_) push_(type, payload);
    if (gone && push_) push_(kGone, {});
    lock.lock();
    for (auto& [type, payload] : frames) {
      if (type >= 0x81 && type <= 0x8F) {
        replyType_ = type;
        reply_ = std::move(payload);
        hasReply_ = true;
      } else {
        ++pushes_;
      }
    }
    if (gone) closed_ = true;
    if (woken) woken_ = true;
    reading_ = false;
    cv_.notify_all();
    return got || gone || woken;
  }

  // Appends what the socket holds to the buffer, waiting at most waitMs for
  // it; true when bytes came, *gone set when the peer is gone.
  bool fill(int waitMs, bool* gone) {
    if (start_ > 0) {  // what is left is at most one unfinished frame
      std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    const int64_t n = net::receiveSome(socket_, buffer_.data() + end_, buffer_.size() - end_, waitMs);
    if (n > 0) end_ += size_t(n);
    if (n < 0) *gone = true;
    return n > 0;
  }

  // Takes one whole frame from the buffer; a bad length ends the connection.
  bool takeFrame(uint8_t* type, std::vector<uint8_t>* payload, bool* gone) {
    const size_t have = end_ - start_;
    if (have < 4) return false;
    const uint8_t* p = buffer_.data() + start_;
    const uint32_t n = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    if (n < 1 || n > kMaxFrame) {
      *gone = true;
      start_ = end_;
      return false;
    }
    if (have - 4 < n) return false;
    *type = p[4];
    payload->assign(p + 5, p + 4 + n);
    start_ += 4 + n;
    return true;
  }

  net::SocketHandle socket_;
  PushHandler push_;
  std::unique_ptr<net::Waker> wake_;
  std::mutex requestMutex_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool reading_ = false;  // a thread is waiting on the socket
  bool closed_ = false;
  bool woken_ = false;
  bool hasReply_ = false;
  uint8_t replyType_ = 0;
  std::vector<uint8_t> reply_;
  std::atomic<uint64_t> pushes_{0};
  // Bytes received and not yet taken as frames, in [start_, end_): room for
  // the longest frame and more. Only the reading thread touches them.
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(4 + kMaxFrame + 16384);
  size_t start_ = 0, end_ = 0;
};

// The simulator names its device's instance "sim0"; a client that reaches
// several simulators gives each its own instance.
constexpr const char* kServerInstance = "sim0";

std::string withInstance(const std::string& path, const std::string& from, const std::string& to) {
  std::string instance = hidPathInstance(path);
  if (instance != from) return path;
  size_t at = path.find("#" + from + "#");
  return at == std::string::npos ? path : path.substr(0, at + 1) + to + path.substr(at + 1 + from.size());
}

std::vector<HidDeviceInfo> parseDeviceList(const std::vector<uint8_t>& payload, const std::string& socketPath,
                                           const std::string& instance) {
  std::vector<HidDeviceInfo> out;
  Reader r(payload.data(), payload.size());
  uint16_t count = r.u16();
  for (uint16_t i = 0; i < count && r.ok; ++i) {
    HidDeviceInfo d;
    d.vendorId = r.u16();
    d.productId = r.u16();
    d.featureReportLength = r.u16();
    d.inputReportLength = r.u16();
    d.outputReportLength = r.u16();
    d.path = withInstance(r.str(), kServerInstance, instance);
    d.serialNumber = r.str();
    d.location = socketPath;
    if (r.ok) out.push_back(std::move(d));
  }
  return out;
}

class SimHidDevice : public HidDevice {
 public:
  explicit SimHidDevice(HidDeviceInfo info) : info_(std::move(info)) {}

  // Connects and opens the device at serverPath; 0 or a system error code.
  uint32_t open(const std::string& socketPath, const std::string& serverPath) {
    uint32_t error = 0;
    const net::SocketHandle socket = connectSocket(socketPath, &error);
    if (socket == net::kNoSocket) return error;
    connection_ = std::make_unique<SimConnection>(socket, [this](uint8_t type, const std::vector<uint8_t>& p) { onPush(type, p); });
    Writer w(kOpen);
    w.str(serverPath);
    return resultOf(w);
  }

  const HidDeviceInfo& info() const override { return info_; }

  uint32_t setFeature(std::span<const uint8_t> report) override {
    if (report.empty()) return kErrorInvalidParameter;
    Writer w(kSetFeature);
    w.raw(report.data(), report.size());
    return resultOf(w);
  }

  uint32_t getFeature(std::span<uint8_t> report) override {
    if (report.empty()) return kErrorInvalidParameter;
    if (gone()) return kErrorDeviceNotConnected;
    Writer w(kGetFeature);
    w.u16(uint16_t(std::min<size_t>(report.size(), 0xFFFF)));
    w.raw(report.data(), 1);
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    if (!connection_->request(w, &type, &payload)) return kErrorDeviceNotConnected;
    Reader r(payload.data(), payload.size());
    uint32_t error = r.u32();
    if (!r.ok || type != kData) return kErrorGenFailure;
    if (error != 0) return error;
    std::vector<uint8_t> bytes = r.rest();
    std::fill(report.begin(), report.end(), 0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), report.size()), report.begin());
    return 0;
  }

  uint32_t writeOutput(std::span<const uint8_t> report) override {
    if (report.empty()) return kErrorInvalidParameter;
    Writer w(kWriteOutput);
    w.raw(report.data(), report.size());
    return resultOf(w);
  }

  uint32_t readInput(std::span<uint8_t> report, uint32_t timeoutMs, Clock& clock) override {
    {
      std::lock_guard<std::mutex> lock(inputMutex_);
      cancelled_ = false;
    }
    const uint64_t deadline = clock.tickMs() + timeoutMs;
    for (bool looked = false;; looked = true) {
      // Counted before the queue is looked at, so an input sorted by another
      // thread in between ends the wait below at once.
      const uint64_t seen = connection_->pushCount();
      {
        std::lock_guard<std::mutex> lock(inputMutex_);
        if (!inputs_.empty()) {
          std::vector<uint8_t> in = std::move(inputs_.front());
          inputs_.pop_front();
          std::fill(report.begin(), report.end(), 0);
          std::copy_n(in.begin(), std::min(in.size(), report.size()), report.begin());
          return 0;
        }
        if (gone_) return kErrorDeviceNotConnected;
        if (cancelled_) return kErrorOperationAborted;
      }
      // The socket is read at least once, also with no time to wait.
      const uint64_t now = clock.tickMs();
      if (now >= deadline && looked) return kErrorWaitTimeout;
      const uint32_t left = now >= deadline ? 0 : uint32_t(deadline - now);
      clock.waitFor([this, seen](uint32_t realMs) { return connection_->waitForPushes(realMs, seen); }, left);
    }
  }

  void cancel() override {
    {
      std::lock_guard<std::mutex> lock(inputMutex_);
      cancelled_ = true;
    }
    connection_->wake();
  }

 private:
  bool gone() {
    std::lock_guard<std::mutex> lock(inputMutex_);
    return gone_;
  }

  uint32_t resultOf(Writer& w) {
    if (gone()) return kErrorDeviceNotConnected;
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    if (!connection_->request(w, &type, &payload)) return kErrorDeviceNotConnected;
    Reader r(payload.data(), payload.size());
    uint32_t error = r.u32();
    return r.ok && type == kResult ? error : kErrorGenFailure;
  }

  void onPush(uint8_t type, const std::vector<uint8_t>& payload) {
    std::lock_guard<std::mutex> lock(inputMutex_);
    if (type == kInput) inputs_.push_back(payload);
    else if (type == kGone) gone_ = true;
  }

  HidDeviceInfo info_;
  std::mutex inputMutex_;
  std::deque<std::vector<uint8_t>> inputs_;
  bool gone_ = false;
  bool cancelled_ = false;
  std::unique_ptr<SimConnection> connection_;
};

class SimHidBackend : public HidBackend {
 public:
  SimHidBackend(std::string socketPath, std::string instance)
      : socketPath_(std::move(socketPath)), instance_(std::move(instance)) {}

  std::vector<HidDeviceInfo> enumerate() override {
    const net::SocketHandle socket = connectSocket(socketPath_, nullptr);
    if (socket == net::kNoSocket) return {};
    SimConnection connection(socket, nullptr);
    Writer w(kEnumerate);
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    if (!connection.request(w, &type, &payload) || type != kDeviceList) return {};
    return parseDeviceList(payload, socketPath_, instance_);
  }

  std::unique_ptr<HidDevice> open(const std::string& path, uint32_t* error) override {
    uint32_t dummy = 0;
    if (!error) error = &dummy;
    for (auto& info : enumerate()) {
      if (!equalsNoCase(info.path, path)) continue;
      auto device = std::make_unique<SimHidDevice>(info);
      *error = device->open(socketPath_, withInstance(info.path, instance_, kServerInstance));
      if (*error != 0) return nullptr;
      return device;
    }
    *error = kErrorFileNotFound;
    return nullptr;
  }

  const std::string& instance() const { return instance_; }

 private:
  std::string socketPath_;
  std::string instance_;
};

class MultiSimHidBackend : public HidBackend {
 public:
  explicit MultiSimHidBackend(const std::vector<std::string>& socketPaths) {
    for (size_t i = 0; i < socketPaths.size(); ++i)
      parts_.push_back(std::make_unique<SimHidBackend>(socketPaths[i], "sim" + std::to_string(i)));
  }

  // Every simulator is asked at once: a line of them answers in the time
  // of one, not of all one after the other.
  std::vector<HidDeviceInfo> enumerate() override {
    std::vector<std::future<std::vector<HidDeviceInfo>>> asked;
    for (auto& part : parts_) asked.push_back(std::async(std::launch::async, [&part] { return part->enumerate(); }));
    std::vector<HidDeviceInfo> out;
    for (auto& answer : asked) {
      auto some = answer.get();
      out.insert(out.end(), some.begin(), some.end());
    }
    return out;
  }

  std::unique_ptr<HidDevice> open(const std::string& path, uint32_t* error) override {
    std::string instance = hidPathInstance(path);
    for (auto& part : parts_)
      if (part->instance() == instance) return part->open(path, error);
    if (error) *error = kErrorFileNotFound;
    return nullptr;
  }

 private:
  std::vector<std::unique_ptr<SimHidBackend>> parts_;
};

class SimDeviceWatcher : public DeviceWatcher {
 public:
  SimDeviceWatcher(DeviceEventCallback callback, std::string instance)
      : callback_(std::move(callback)), instance_(std::move(instance)) {}
  ~SimDeviceWatcher() override {
    if (thread_.joinable()) {
      stop_ = true;
      connection_->wake();
      thread_.join();
    }
  }

  uint32_t start(const std::string& socketPath) {
    uint32_t error = 0;
    const net::SocketHandle socket = connectSocket(socketPath, &error);
    if (socket == net::kNoSocket) return error;
    connection_ = std::make_unique<SimConnection>(socket, [this](uint8_t type, const std::vector<uint8_t>& p) { onPush(type, p); });
    Writer w(kWatch);
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    if (!connection_->request(w, &type, &payload)) return kErrorDeviceNotConnected;
    Reader r(payload.data(), payload.size());
    uint32_t result = r.u32();
    if (!r.ok || type != kResult) return kErrorGenFailure;
    if (result == 0) {
      // Pushes are read as they come, for as long as the watcher lives.
      thread_ = std::thread([this] {
        while (!stop_ && !connection_->closed())
          connection_->waitForPushes(SimConnection::kForever, connection_->pushCount());
      });
    }
    return result;
  }

 private:
  void onPush(uint8_t type, const std::vector<uint8_t>& payload) {
    if (type != kArrival && type != kRemoval) return;
    Reader r(payload.data(), payload.size());
    DeviceEvent e;
    e.kind = type == kArrival ? DeviceEvent::Kind::Arrival : DeviceEvent::Kind::Removal;
    e.vendorId = r.u16();
    e.productId = r.u16();
    e.path = withInstance(r.str(), kServerInstance, instance_);
    if (r.ok && callback_) callback_(e);
  }

  DeviceEventCallback callback_;
  std::string instance_;
  std::unique_ptr<SimConnection> connection_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<HidBackend> simHidBackend(const std::string& socketPath) {
  return std::make_unique<SimHidBackend>(socketPath, kServerInstance);
}

std::unique_ptr<HidBackend> multiSimHidBackend(const std::vector<std::string>& socketPaths) {
  return std::make_unique<MultiSimHidBackend>(socketPaths);
}

namespace {

class MultiSimDeviceWatcher : public DeviceWatcher {
 public:
  std::vector<std::unique_ptr<SimDeviceWatcher>> parts;
};

}  // namespace

std::unique_ptr<DeviceWatcher> startSimDeviceWatcher(const std::string& socketPath, DeviceEventCallback callback,
                                                     uint32_t* error) {
  auto watcher = std::make_unique<SimDeviceWatcher>(std::move(callback), kServerInstance);
  uint32_t e = watcher->start(socketPath);
  if (error) *error = e;
  if (e != 0) return nullptr;
  return watcher;
}

// Watches every simulator that is running; fails only when none is.
std::unique_ptr<DeviceWatcher> startMultiSimDeviceWatcher(const std::vector<std::string>& socketPaths,
                                                          DeviceEventCallback callback, uint32_t* error) {
  auto all = std::make_unique<MultiSimDeviceWatcher>();
  uint32_t first = 0;
  for (size_t i = 0; i < socketPaths.size(); ++i) {
    auto watcher = std::make_unique<SimDeviceWatcher>(callback, "sim" + std::to_string(i));
    uint32_t e = watcher->start(socketPaths[i]);
    if (e == 0) all->parts.push_back(std::move(watcher));
    else if (first == 0) first = e;
  }
  if (error) *error = all->parts.empty() ? first : 0;
  if (all->parts.empty()) return nullptr;
  return all;
}

}  // namespace tolvar
