// The hidraw backend through hidapi: enumeration with report lengths from the
// report descriptor, feature/input/output reports, a cancellable timed read.
#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/hid_backend.h"
#include "platform/hid_report_descriptor.h"

namespace tolvar {
namespace {

std::once_flag hidInitOnce;

void initHidapi() {
  std::call_once(hidInitOnce, [] { hid_init(); });
}

// "/dev/hidraw3" -> "hidraw3"
std::string nodeName(const std::string& devPath) {
  size_t slash = devPath.rfind('/');
  return slash == std::string::npos ? devPath : devPath.substr(slash + 1);
}

HidReportLengths lengthsOf(const std::string& node) {
  std::ifstream in("/sys/class/hidraw/" + node + "/device/report_descriptor", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parseHidReportLengths(bytes);
}

// The node of an interface path: its instance part is the hidraw name.
std::string nodeOfInterfacePath(const std::string& path) {
  size_t a = path.find('#');
  a = a == std::string::npos ? a : path.find('#', a + 1);
  if (a == std::string::npos) return {};
  size_t b = path.find('#', a + 1);
  std::string instance = path.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
  if (instance.rfind("hidraw", 0) != 0 || instance.find('/') != std::string::npos) return {};
  return "/dev/" + instance;
}

class HidrawDevice : public HidDevice {
 public:
  HidrawDevice(HidDeviceInfo info, bool usesReportIds, hid_device* handle, int pathFd)
      : info_(std::move(info)), usesReportIds_(usesReportIds), handle_(handle), pathFd_(pathFd) {}
  ~HidrawDevice() override {
    if (handle_) hid_close(handle_);
    if (pathFd_ >= 0) ::close(pathFd_);
  }

  const HidDeviceInfo& info() const override { return info_; }

  uint32_t setFeature(std::span<const uint8_t> report) override {
    if (!handle_) return kErrorAccessDenied;
    if (report.empty()) return kErrorInvalidParameter;
    return hid_send_feature_report(handle_, report.data(), report.size()) < 0 ? uint32_t(kErrorGenFailure) : 0u;
  }

  uint32_t getFeature(std::span<uint8_t> report) override {
    if (!handle_) return kErrorAccessDenied;
    if (report.empty()) return kErrorInvalidParameter;
    return hid_get_feature_report(handle_, report.data(), report.size()) < 0 ? uint32_t(kErrorGenFailure) : 0u;
  }

  uint32_t writeOutput(std::span<const uint8_t> report) override {
    if (!handle_) return kErrorAccessDenied;
    if (report.empty()) return kErrorInvalidParameter;
    return hid_write(handle_, report.data(), report.size()) < 0 ? uint32_t(kErrorGenFailure) : 0u;
  }

  uint32_t readInput(std::span<uint8_t> report, uint32_t timeoutMs, Clock& clock) override {
    if (!handle_) return kErrorAccessDenied;
    if (report.size() < 2) return kErrorInvalidParameter;
    cancelled_ = false;
    uint64_t deadline = clock.tickMs() + timeoutMs;
    // hidraw gives the report without the id byte when the device uses no
    // report ids: then read after byte 0 and put report id 0 in front, as
    // the HID class does.
    size_t skip = usesReportIds_ ? 0 : 1;
    for (;;) {
      if (cancelled_) return kErrorOperationAborted;
      uint64_t now = clock.tickMs();
      if (now >= deadline) return kErrorWaitTimeout;
      int slice = int(std::min<uint64_t>(deadline - now, 50));
      int n = hid_read_timeout(handle_, report.data() + skip, report.size() - skip, slice);
      if (n < 0) return kErrorDeviceNotConnected;
      if (n > 0) {
        if (skip) report[0] = 0;
        std::fill(report.begin() + long(skip) + n, report.end(), 0);
        return 0;
      }
      if (&clock != &systemClock()) clock.sleepMs(uint32_t(slice));
    }
  }

  void cancel() override { cancelled_ = true; }

 private:
  HidDeviceInfo info_;
  bool usesReportIds_;
  hid_device* handle_;
  int pathFd_;
  std::atomic<bool> cancelled_{false};
};

class HidrawBackend : public HidBackend {
 public:
  std::vector<HidDeviceInfo> enumerate() override {
    initHidapi();
    std::vector<HidDeviceInfo> out;
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* d = list; d; d = d->next) {
      if (!d->path) continue;
      std::string node = nodeName(d->path);
      HidDeviceInfo info;
      info.vendorId = d->vendor_id;
      info.productId = d->product_id;
      info.path = hidInterfacePath(d->vendor_id, d->product_id, node);
      HidReportLengths lengths = lengthsOf(node);
      info.featureReportLength = lengths.feature;
      info.inputReportLength = lengths.input;
      info.outputReportLength = lengths.output;
      out.push_back(std::move(info));
    }
    hid_free_enumeration(list);
    return out;
  }

  std::unique_ptr<HidDevice> open(const std::string& path, uint32_t* error) override {
    uint32_t dummy = 0;
    if (!error) error = &dummy;
    HidDeviceInfo info;
    bool found = false;
    for (auto& d : enumerate()) {
      if (d.path.size() == path.size() && hidPathHasPrefix(d.path, path)) {
        info = d;
        found = true;
        break;
      }
    }
    std::string node = nodeOfInterfacePath(path);
    if (!found || node.empty()) {
      *error = kErrorFileNotFound;
      return nullptr;
    }
    if (hid_device* handle = hid_open_path(node.c_str())) {
      *error = 0;
      return std::make_unique<HidrawDevice>(info, lengthsOf(nodeName(node)).usesReportIds, handle, -1);
    }
    int openErrno = ::access(node.c_str(), R_OK | W_OK) == 0 ? EIO : errno;
    // The device is there but not ours to use: keep a handle without access
    // rights, as callers that only read the attributes expect, and say which
    // node is closed to us.
    int fd = ::open(node.c_str(), O_PATH | O_CLOEXEC);
    if (fd >= 0) {
      std::fprintf(stderr, "%s\n", hidOpenErrorText(path, errorFromErrno(openErrno)).c_str());
      *error = 0;
      info.readWrite = false;
      return std::make_unique<HidrawDevice>(info, false, nullptr, fd);
    }
    *error = errorFromErrno(errno);
    return nullptr;
  }
};

}  // namespace

std::unique_ptr<HidBackend> hidrawHidBackend() { return std::make_unique<HidrawBackend>(); }

}  // namespace tolvar
