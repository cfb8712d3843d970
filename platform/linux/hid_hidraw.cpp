// The hidraw backend through hidapi: enumeration with report lengths from the
// report descriptor in sysfs, feature/input/output reports with the report-id
// byte placed as hidapi wants it, a cancellable timed read.
//
// The callers' buffers start with the report id, 0 for "the device's report
// of this kind". hidapi takes and gives byte 0 as the report id: for a device
// without report ids it is 0 and does not travel; for a device with ids the
// backend puts the kind's id (from the descriptor) in its place and gives 0
// back to the caller. Input reports of a device without ids arrive without
// an id byte; the backend puts a 0 in front.
#include <fcntl.h>
#include <grp.h>
#include <hidapi/hidapi.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/hid_backend.h"
#include "platform/hid_report_descriptor.h"
#include "text/no_case.h"

namespace tolvar {

std::string hidNodeAccessText(const std::string& node) {
  struct stat st {};
  if (node.empty() || ::stat(node.c_str(), &st) != 0) return {};
  std::string mode = S_ISCHR(st.st_mode) ? "c" : S_ISDIR(st.st_mode) ? "d" : "-";
  const char* rwx = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) mode += (st.st_mode & (0400 >> bit)) ? rwx[bit] : '-';
  const passwd* user = ::getpwuid(st.st_uid);
  const group* grp = ::getgrgid(st.st_gid);
  return mode + " " + (user ? std::string(user->pw_name) : std::to_string(st.st_uid)) + ":" +
         (grp ? std::string(grp->gr_name) : std::to_string(st.st_gid));
}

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

// Where sysfs is: "/sys", or for tests a folder laid out the same way
// (TOLVAR_TEST_SYSFS_ROOT).
std::string sysfsRoot() {
  const char* root = std::getenv("TOLVAR_TEST_SYSFS_ROOT");
  return root && *root ? root : "/sys";
}

HidReportLengths lengthsOf(const std::string& node) {
  if (node.find("..") != std::string::npos) return {};
  std::ifstream in(sysfsRoot() + "/class/hidraw/" + node + "/device/report_descriptor", std::ios::binary);
  std::vector<uint8_t> bytes;
  bytes.reserve(4096);
  // A report descriptor is at most 4 KiB (HID_MAX_DESCRIPTOR_SIZE).
  for (char c; bytes.size() < 4096 && in.get(c);) bytes.push_back(uint8_t(c));
  return parseHidReportLengths(bytes);
}

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; text && *text; ++text) {
    uint32_t c = uint32_t(*text);
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

class HidrawDevice : public HidDevice {
 public:
  HidrawDevice(HidDeviceInfo info, HidReportLengths lengths, hid_device* handle, int pathFd)
      : info_(std::move(info)), lengths_(lengths), handle_(handle), pathFd_(pathFd) {}
  ~HidrawDevice() override {
    if (handle_) hid_close(handle_);
    if (pathFd_ >= 0) ::close(pathFd_);
  }

  const HidDeviceInfo& info() const override { return info_; }

  uint32_t setFeature(std::span<const uint8_t> report) override {
    return send(report, lengths_.featureId, hid_send_feature_report);
  }

  uint32_t getFeature(std::span<uint8_t> report) override {
    if (!handle_) return kErrorAccessDenied;
    if (report.empty()) return kErrorInvalidParameter;
    const uint8_t asked = report[0];
    report[0] = placed(asked, lengths_.featureId);
    int n = hid_get_feature_report(handle_, report.data(), report.size());
    if (n < 0) return failure();
    std::fill(report.begin() + std::min<long>(n, long(report.size())), report.end(), 0);
    if (lengths_.usesReportIds && asked == 0 && report[0] == lengths_.featureId) report[0] = 0;
    return 0;
  }

  uint32_t writeOutput(std::span<const uint8_t> report) override {
    return send(report, lengths_.outputId, hid_write);
  }

  uint32_t readInput(std::span<uint8_t> report, uint32_t timeoutMs, Clock& clock) override {
    if (!handle_) return kErrorAccessDenied;
    if (report.size() < 2) return kErrorInvalidParameter;
    cancelled_ = false;
    uint64_t deadline = clock.tickMs() + timeoutMs;
    size_t skip = lengths_.usesReportIds ? 0 : 1;
    for (;;) {
      if (cancelled_) return kErrorOperationAborted;
      uint64_t now = clock.tickMs();
      if (now >= deadline) return kErrorWaitTimeout;
      int slice = int(std::min<uint64_t>(deadline - now, 50));
      int n = hid_read_timeout(handle_, report.data() + skip, report.size() - skip, slice);
      if (n < 0) return kErrorDeviceNotConnected;
      if (n > 0) {
        if (skip) report[0] = 0;
        else if (report[0] == lengths_.inputId) report[0] = 0;
        std::fill(report.begin() + long(skip) + n, report.end(), 0);
        return 0;
      }
      if (&clock != &systemClock()) clock.sleepMs(uint32_t(slice));
    }
  }

  void cancel() override { cancelled_ = true; }

 private:
  // The report id that goes to hidapi for the caller's byte 0.
  uint8_t placed(uint8_t asked, uint8_t kindId) const { return lengths_.usesReportIds && asked == 0 ? kindId : asked; }

  uint32_t send(std::span<const uint8_t> report, uint8_t kindId,
                int (*call)(hid_device*, const unsigned char*, size_t)) {
    if (!handle_) return kErrorAccessDenied;
    if (report.empty()) return kErrorInvalidParameter;
    std::vector<uint8_t> bytes(report.begin(), report.end());
    bytes[0] = placed(bytes[0], kindId);
    return call(handle_, bytes.data(), bytes.size()) < 0 ? failure() : 0u;
  }

  // A failed report: the device is gone, or it refused the report.
  uint32_t failure() const {
    struct stat st {};
    return ::stat(info_.location.c_str(), &st) != 0 ? uint32_t(kErrorDeviceNotConnected) : uint32_t(kErrorGenFailure);
  }

  HidDeviceInfo info_;
  HidReportLengths lengths_;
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
      info.location = d->path;
      info.serialNumber = narrow(d->serial_number);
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
      if (equalsNoCase(d.path, path)) {
        info = d;
        found = true;
        break;
      }
    }
    if (!found) {
      *error = kErrorFileNotFound;
      return nullptr;
    }
    const std::string& node = info.location;
    HidReportLengths lengths = lengthsOf(nodeName(node));
    errno = 0;
    if (hid_device* handle = hid_open_path(node.c_str())) {
      *error = 0;
      return std::make_unique<HidrawDevice>(info, lengths, handle, -1);
    }
    int openErrno = errno ? errno : EIO;
    // The device is there but not ours to use: keep a handle without access
    // rights, as callers that only read the attributes expect, and say which
    // node is closed to us, its owner and mode, and how to open it.
    int fd = ::open(node.c_str(), O_PATH | O_CLOEXEC);
    if (fd >= 0) {
      std::fprintf(stderr, "%s\n", hidOpenErrorText(info, errorFromErrno(openErrno)).c_str());
      *error = 0;
      info.readWrite = false;
      info.openError = errorFromErrno(openErrno);
      return std::make_unique<HidrawDevice>(info, lengths, nullptr, fd);
    }
    *error = errorFromErrno(errno);
    return nullptr;
  }
};

}  // namespace

std::unique_ptr<HidBackend> systemHidBackend() { return std::make_unique<HidrawBackend>(); }

}  // namespace tolvar
