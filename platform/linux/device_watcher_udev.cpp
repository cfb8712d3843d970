// DeviceWatcher over a libudev monitor on the hidraw subsystem.
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "platform/device_watcher.h"
#include "platform/errors.h"
#include "platform/hid_backend.h"

namespace tolvar {
namespace {

// Vendor and product of a hidraw device from its HID parent's HID_ID
// ("0003:0000F5A1:00000325"); false when it has none.
bool idsOf(udev_device* dev, uint16_t* vendor, uint16_t* product) {
  udev_device* hid = udev_device_get_parent_with_subsystem_devtype(dev, "hid", nullptr);
  const char* id = hid ? udev_device_get_property_value(hid, "HID_ID") : nullptr;
  unsigned bus = 0, v = 0, p = 0;
  if (!id || std::sscanf(id, "%x:%x:%x", &bus, &v, &p) != 3) return false;
  *vendor = uint16_t(v);
  *product = uint16_t(p);
  return true;
}

class UdevDeviceWatcher : public DeviceWatcher {
 public:
  explicit UdevDeviceWatcher(DeviceEventCallback callback) : callback_(std::move(callback)) {}

  ~UdevDeviceWatcher() override {
    if (thread_.joinable()) {
      uint64_t one = 1;
      (void)!::write(stopFd_, &one, sizeof one);
      thread_.join();
    }
    if (stopFd_ >= 0) ::close(stopFd_);
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
  }

  uint32_t start() {
    udev_ = udev_new();
    if (!udev_) return kErrorNotEnoughMemory;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_) return kErrorNotSupported;
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0)
      return kErrorNotSupported;
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stopFd_ < 0) return errorFromErrno(errno);
    rememberPresent();
    thread_ = std::thread([this] { run(); });
    return 0;
  }

 private:
  // Removal events may no longer reach the parent: remember the ids of
  // every node while it is present.
  void rememberPresent() {
    udev_enumerate* e = udev_enumerate_new(udev_);
    udev_enumerate_add_match_subsystem(e, "hidraw");
    udev_enumerate_scan_devices(e);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
      udev_device* dev = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
      if (!dev) continue;
      uint16_t v = 0, p = 0;
      if (idsOf(dev, &v, &p)) known_[udev_device_get_sysname(dev)] = {v, p};
      udev_device_unref(dev);
    }
    udev_enumerate_unref(e);
  }

  void run() {
    pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      udev_device* dev = udev_monitor_receive_device(monitor_);
      if (!dev) continue;
      handle(dev);
      udev_device_unref(dev);
    }
  }

  void handle(udev_device* dev) {
    const char* action = udev_device_get_action(dev);
    const char* name = udev_device_get_sysname(dev);
    if (!action || !name) return;
    std::string action_(action);
    DeviceEvent event;
    if (action_ == "add") {
      if (!idsOf(dev, &event.vendorId, &event.productId)) return;
      known_[name] = {event.vendorId, event.productId};
      event.kind = DeviceEvent::Kind::Arrival;
    } else if (action_ == "remove") {
      auto it = known_.find(name);
      if (it == known_.end() && !idsOf(dev, &event.vendorId, &event.productId)) return;
      if (it != known_.end()) {
        event.vendorId = it->second.first;
        event.productId = it->second.second;
        known_.erase(it);
      }
      event.kind = DeviceEvent::Kind::Removal;
    } else {
      return;
    }
    event.path = hidInterfacePath(event.vendorId, event.productId, name);
    if (callback_) callback_(event);
  }

  DeviceEventCallback callback_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int stopFd_ = -1;
  std::map<std::string, std::pair<uint16_t, uint16_t>> known_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<DeviceWatcher> startUdevDeviceWatcher(DeviceEventCallback callback, uint32_t* error) {
  auto watcher = std::make_unique<UdevDeviceWatcher>(std::move(callback));
  uint32_t e = watcher->start();
  if (error) *error = e;
  if (e != 0) return nullptr;
  return watcher;
}

}  // namespace tolvar
