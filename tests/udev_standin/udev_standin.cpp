// A stand-in for libudev (libudev.so.1) for the tests that drive the hidraw
// backend through the hidapi stand-in: the functions of libudev.h that the
// device watcher calls, with a monitor whose events come from the simulators
// the hidapi stand-in reaches (HIDAPI_STANDIN_SOCKETS, HIDAPI_STANDIN_DEV).
// When a simulated adapter leaves the bus or comes back, the monitor gives
// the hidraw "remove" or "add" event that the kernel and udev give for a
// real one: SUBSYSTEM hidraw, DEVNAME the node (hidraw<2i> for simulator i's
// application identities, hidraw<2i+1> for its loader), DEVPATH through the
// HID device, and HID_ID on an arrival.
// Loaded in place of the real library through LD_LIBRARY_PATH; its symbols
// carry libudev's version (udev_standin.map).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hid_sim_wire.h"
#include "tests/hidapi_standin/standin_env.h"

using namespace tolvar::simwire;

extern "C" {

struct udev {
  int refs = 1;
};

struct udev_list_entry {
  std::string name, value;
  udev_list_entry* next = nullptr;
};

struct udev_device {
  std::map<std::string, std::string> properties;
  std::vector<std::unique_ptr<udev_list_entry>> entries;  // the properties as a list, made when asked
};

struct udev_monitor {
  udev* owner;
  int refs = 1;
  int readFd = -1, writeFd = -1;  // a pipe: one byte per queued event
  std::vector<int> watchers;      // the simulators' sockets
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::deque<std::map<std::string, std::string>> events;

  void queue(std::map<std::string, std::string> event) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(std::move(event));
    }
    const char one = 1;
    (void)!::write(writeFd, &one, 1);
  }

  // Turns simulator i's arrival and removal pushes into udev events.
  void watch(size_t i, int fd) {
    const char* dev = std::getenv("HIDAPI_STANDIN_DEV");
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    while (receiveFrame(fd, &type, &payload)) {
      if (type != kArrival && type != kRemoval) continue;
      Reader r(payload.data(), payload.size());
      const uint16_t vid = r.u16(), pid = r.u16();
      if (!r.ok) continue;
      const std::string node = standin::nodeName(i, pid);
      char hid[32];
      std::snprintf(hid, sizeof hid, "0003:%04X:%04X.%04zX", vid, pid, i + 1);
      char hidId[32];
      std::snprintf(hidId, sizeof hidId, "0003:%08X:%08X", vid, pid);
      std::map<std::string, std::string> e{
          {"ACTION", type == kArrival ? "add" : "remove"},
          {"SUBSYSTEM", "hidraw"},
          {"DEVNAME", std::string(dev ? dev : "/dev") + "/" + node},
          {"DEVPATH", "/devices/virtual/standin/" + std::string(hid) + "/hidraw/" + node},
      };
      if (type == kArrival) e["HID_ID"] = hidId;
      queue(std::move(e));
    }
  }
};

udev* udev_new(void) { return new udev; }

udev* udev_unref(udev* u) {
  if (u && --u->refs == 0) delete u;
  return nullptr;
}

udev_monitor* udev_monitor_new_from_netlink(udev* u, const char*) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  auto* m = new udev_monitor{u};
  m->readFd = fds[0];
  m->writeFd = fds[1];
  return m;
}

int udev_monitor_filter_add_match_subsystem_devtype(udev_monitor*, const char*, const char*) { return 0; }

int udev_monitor_enable_receiving(udev_monitor* m) {
  const std::vector<std::string> sockets = standin::sockets();
  for (size_t i = 0; i < sockets.size(); ++i) {
    const int fd = connectSocket(sockets[i], nullptr);
    if (fd < 0) continue;
    Writer w(kWatch);
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    if (!sendFrame(fd, w.frame()) || !receiveFrame(fd, &type, &payload) || type != kResult) {
      ::close(fd);
      continue;
    }
    m->watchers.push_back(fd);
    m->threads.emplace_back([m, i, fd] { m->watch(i, fd); });
  }
  return 0;
}

int udev_monitor_get_fd(udev_monitor* m) { return m->readFd; }

udev_device* udev_monitor_receive_device(udev_monitor* m) {
  char byte;
  if (::read(m->readFd, &byte, 1) != 1) return nullptr;
  std::lock_guard<std::mutex> lock(m->mutex);
  if (m->events.empty()) return nullptr;
  auto* d = new udev_device;
  d->properties = std::move(m->events.front());
  m->events.pop_front();
  return d;
}

udev_monitor* udev_monitor_unref(udev_monitor* m) {
  if (!m || --m->refs > 0) return nullptr;
  for (int fd : m->watchers) ::shutdown(fd, SHUT_RDWR);
  for (auto& t : m->threads) t.join();
  for (int fd : m->watchers) ::close(fd);
  ::close(m->readFd);
  ::close(m->writeFd);
  delete m;
  return nullptr;
}

const char* udev_device_get_action(udev_device* d) {
  auto it = d->properties.find("ACTION");
  return it == d->properties.end() ? nullptr : it->second.c_str();
}

const char* udev_device_get_property_value(udev_device* d, const char* key) {
  auto it = d->properties.find(key);
  return it == d->properties.end() ? nullptr : it->second.c_str();
}

// The HID parent is gone by the time a removal is read, as with real devices.
udev_device* udev_device_get_parent_with_subsystem_devtype(udev_device*, const char*, const char*) { return nullptr; }

udev_list_entry* udev_device_get_properties_list_entry(udev_device* d) {
  d->entries.clear();
  udev_list_entry* prev = nullptr;
  for (const auto& [name, value] : d->properties) {
    d->entries.push_back(std::make_unique<udev_list_entry>(udev_list_entry{name, value}));
    if (prev) prev->next = d->entries.back().get();
    prev = d->entries.back().get();
  }
  return d->entries.empty() ? nullptr : d->entries.front().get();
}

udev_list_entry* udev_list_entry_get_next(udev_list_entry* e) { return e ? e->next : nullptr; }
const char* udev_list_entry_get_name(udev_list_entry* e) { return e ? e->name.c_str() : nullptr; }
const char* udev_list_entry_get_value(udev_list_entry* e) { return e ? e->value.c_str() : nullptr; }

udev_device* udev_device_unref(udev_device* d) {
  delete d;
  return nullptr;
}

}  // extern "C"
