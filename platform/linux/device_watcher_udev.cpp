// DeviceWatcher over a libudev monitor on the hidraw subsystem. Which events
// count and what they become is decided by udevAdapterEvent
// (platform/hid_udev_events.h); this file only reads them from libudev.
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/device_watcher.h"
#include "platform/errors.h"
#include "platform/hid_udev_events.h"

namespace tolvar {
namespace {

// The event's properties, with HID_ID from its HID parent when it has one.
UdevProperties propertiesOf(udev_device* dev) {
  UdevProperties p;
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_device_get_properties_list_entry(dev)) {
    const char* name = udev_list_entry_get_name(entry);
    const char* value = udev_list_entry_get_value(entry);
    if (name && value) p[name] = value;
  }
  // Set after the listed properties, so the device's own action replaces an ACTION found among
  // them.
  if (const char* action = udev_device_get_action(dev)) p["ACTION"] = action;
  if (!p.count("HID_ID")) {
    // The parent belongs to dev and carries no reference of its own, so it is not released here.
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(dev, "hid", nullptr);
    if (const char* id = hid ? udev_device_get_property_value(hid, "HID_ID") : nullptr) p["HID_ID"] = id;
  }
  return p;
}

// One thread waits on two descriptors, the monitor's and an eventfd that tells it to stop. start
// makes the thread last, so a start that fails halfway leaves none running and the destructor
// releases whatever was made by then.
class UdevDeviceWatcher : public DeviceWatcher {
 public:
  explicit UdevDeviceWatcher(DeviceEventCallback callback) : callback_(std::move(callback)) {}

  // The thread uses the monitor and both descriptors without a lock, so it is joined before they
  // go. The join also waits for a callback in progress; the callback must not destroy the watcher,
  // or the thread would join itself.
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
    // "udev" asks for events as the udev daemon sends them on, after its rules have run, not
    // straight from the kernel.
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_) return kErrorNotSupported;
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0)
      return kErrorNotSupported;
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stopFd_ < 0) return errorFromErrno(errno);
    thread_ = std::thread([this] { run(); });
    return 0;
  }

 private:
  void run() {
    pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
      // No timeout is needed: the write to stopFd_ wakes the poll.
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the monitor, so events still queued are dropped once a stop is asked for.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      udev_device* dev = udev_monitor_receive_device(monitor_);
      if (!dev) continue;
      std::optional<DeviceEvent> event = udevAdapterEvent(propertiesOf(dev));
      udev_device_unref(dev);
      // Runs on the watcher's thread, not on the one that called start.
      if (event && callback_) callback_(*event);
    }
  }

  DeviceEventCallback callback_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int stopFd_ = -1;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<DeviceWatcher> startSystemDeviceWatcher(DeviceEventCallback callback, uint32_t* error) {
  auto watcher = std::make_unique<UdevDeviceWatcher>(std::move(callback));
  uint32_t e = watcher->start();
  if (error) *error = e;
  if (e != 0) return nullptr;
  return watcher;
}

}  // namespace tolvar
