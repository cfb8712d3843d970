// The sim HID backend: a client of brisa-sim over its Unix socket, and the
// watcher that receives the simulator's arrival and removal pushes.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/device_watcher.h"
#include "platform/errors.h"
#include "platform/hid_backend.h"
#include "platform/hid_sim_wire.h"

namespace tolvar {


namespace {

using namespace simwire;

// One socket to the simulator with a reader thread that sorts replies,
// input reports and pushes.
class SimConnection {
 public:
  using PushHandler = std::function<void(uint8_t type, const std::vector<uint8_t>& payload)>;

  SimConnection(int fd, PushHandler push) : fd_(fd), push_(std::move(push)) {
    reader_ = std::thread([this] { readLoop(); });
  }
  ~SimConnection() {
    ::shutdown(fd_, SHUT_RDWR);
    reader_.join();
    ::close(fd_);
  }

  // Sends a request and waits for its reply; false when the simulator is gone.
  bool request(Writer& w, uint8_t* type, std::vector<uint8_t>* payload) {
    std::lock_guard<std::mutex> one(requestMutex_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return false;
      hasReply_ = false;
    }
    if (!sendFrame(fd_, w.frame())) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    // The simulator answers requests at once; a long silence means it hangs.
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [this] { return hasReply_ || closed_; })) return false;
    if (!hasReply_) return false;
    *type = replyType_;
    *payload = std::move(reply_);
    return true;
  }

  bool closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

 private:
  void readLoop() {
    for (;;) {
      uint8_t type = 0;
      std::vector<uint8_t> payload;
      if (!receiveFrame(fd_, &type, &payload)) break;
      if (type >= 0x81 && type <= 0x8F) {
        std::lock_guard<std::mutex> lock(mutex_);
        replyType_ = type;
        reply_ = std::move(payload);
        hasReply_ = true;
        cv_.notify_all();
      } else if (push_) {
        push_(type, payload);
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      cv_.notify_all();
    }
    if (push_) push_(kGone, {});
  }

  int fd_;
  PushHandler push_;
  std::thread reader_;
  std::mutex requestMutex_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool closed_ = false;
  bool hasReply_ = false;
  uint8_t replyType_ = 0;
  std::vector<uint8_t> reply_;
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
    int fd = connectSocket(socketPath, &error);
    if (fd < 0) return error;
    connection_ = std::make_unique<SimConnection>(fd, [this](uint8_t type, const std::vector<uint8_t>& p) { onPush(type, p); });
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
    uint64_t deadline = clock.tickMs() + timeoutMs;
    for (;;) {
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
      uint64_t now = clock.tickMs();
      if (now >= deadline) return kErrorWaitTimeout;
      if (!clock.waitEvent(inputArrived_, uint32_t(deadline - now))) {
        std::lock_guard<std::mutex> lock(inputMutex_);
        if (inputs_.empty() && !gone_) return cancelled_ ? kErrorOperationAborted : kErrorWaitTimeout;
      }
    }
  }

  void cancel() override {
    {
      std::lock_guard<std::mutex> lock(inputMutex_);
      cancelled_ = true;
    }
    inputArrived_.set();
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
    {
      std::lock_guard<std::mutex> lock(inputMutex_);
      if (type == kInput) inputs_.push_back(payload);
      else if (type == kGone) gone_ = true;
      else return;
    }
    inputArrived_.set();
  }

  HidDeviceInfo info_;
  std::mutex inputMutex_;
  std::deque<std::vector<uint8_t>> inputs_;
  bool gone_ = false;
  bool cancelled_ = false;
  Event inputArrived_{false};
  // Last member: its reader thread stops before the members above go.
  std::unique_ptr<SimConnection> connection_;
};

class SimHidBackend : public HidBackend {
 public:
  SimHidBackend(std::string socketPath, std::string instance)
      : socketPath_(std::move(socketPath)), instance_(std::move(instance)) {}

  std::vector<HidDeviceInfo> enumerate() override {
    int fd = connectSocket(socketPath_, nullptr);
    if (fd < 0) return {};
    SimConnection connection(fd, nullptr);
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
      if (info.path.size() != path.size() || !hidPathHasPrefix(info.path, path)) continue;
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

  std::vector<HidDeviceInfo> enumerate() override {
    std::vector<HidDeviceInfo> out;
    for (auto& part : parts_) {
      auto some = part->enumerate();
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

  uint32_t start(const std::string& socketPath) {
    uint32_t error = 0;
    int fd = connectSocket(socketPath, &error);
    if (fd < 0) return error;
    connection_ = std::make_unique<SimConnection>(fd, [this](uint8_t type, const std::vector<uint8_t>& p) { onPush(type, p); });
    Writer w(kWatch);
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    if (!connection_->request(w, &type, &payload)) return kErrorDeviceNotConnected;
    Reader r(payload.data(), payload.size());
    uint32_t result = r.u32();
    return r.ok && type == kResult ? result : kErrorGenFailure;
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
