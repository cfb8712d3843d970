// A stand-in for the hidapi library (libhidapi-hidraw.so.0) for tests: the
// functions of hidapi.h that the hidraw backend calls, carried to brisa-sim
// instances over their sockets, so that the backend's own code runs against
// a simulated adapter. Loaded in place of the real library through
// LD_LIBRARY_PATH.
//
// HIDAPI_STANDIN_SOCKETS names the simulators (':'-separated);
// HIDAPI_STANDIN_DEV a folder standing for /dev: simulator i's adapter is the
// node hidraw<2i> in its application identities and hidraw<2i+1> in its
// loader identities, present while that file exists. A node file without
// read and write permission for its owner cannot be opened (EACCES), as the
// kernel answers a user the node's mode shuts out.
//
// Reports travel as the kernel's hidraw driver sends them: byte 0 of a
// buffer is the report id; id 0 is not sent (the device has no report ids),
// any other id is sent as the report's first byte.
#include <hidapi/hidapi.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/brisa_protocol.h"
#include "platform/hid_sim_wire.h"
#include "tests/hidapi_standin/standin_env.h"

using namespace tolvar::simwire;

namespace {

using standin::sockets;

std::string devFolder() {
  const char* d = std::getenv("HIDAPI_STANDIN_DEV");
  return d ? d : "";
}

std::string nodeFor(size_t socket, uint16_t pid) { return devFolder() + "/" + standin::nodeName(socket, pid); }

thread_local std::wstring lastError = L"";
void fail(const wchar_t* why, int e) {
  lastError = why;
  errno = e;
}

struct Listed {
  uint16_t vid, pid;
  std::string serverPath, serial;
};

std::vector<Listed> listOf(int fd) {
  std::vector<Listed> out;
  Writer w(kEnumerate);
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  if (!sendFrame(fd, w.frame()) || !receiveFrame(fd, &type, &payload) || type != kDeviceList) return out;
  Reader r(payload.data(), payload.size());
  uint16_t count = r.u16();
  for (uint16_t i = 0; i < count && r.ok; ++i) {
    Listed d;
    d.vid = r.u16();
    d.pid = r.u16();
    r.u16(), r.u16(), r.u16();
    d.serverPath = r.str();
    d.serial = r.str();
    if (r.ok) out.push_back(d);
  }
  return out;
}

wchar_t* wide(const std::string& s) {
  auto* w = static_cast<wchar_t*>(std::calloc(s.size() + 1, sizeof(wchar_t)));
  for (size_t i = 0; i < s.size(); ++i) w[i] = wchar_t(static_cast<unsigned char>(s[i]));
  return w;
}

}  // namespace

struct hid_device_ {
  int fd = -1;
  bool gone = false;
  std::deque<std::vector<uint8_t>> inputs;
  std::mutex mutex;

  // Reads frames until a reply; input reports and the device's departure
  // that come first are kept.
  bool reply(uint8_t* type, std::vector<uint8_t>* payload) {
    for (;;) {
      if (!receiveFrame(fd, type, payload)) {
        gone = true;
        return false;
      }
      if (*type == kInput) inputs.push_back(*payload);
      else if (*type == kGone) gone = true;
      else return true;
    }
  }

  // A request answered by kResult; the simulator's error code, or -1 when gone.
  long result(Writer& w) {
    if (gone || !sendFrame(fd, w.frame())) return -1;
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    if (!reply(&type, &payload) || type != kResult) return -1;
    Reader r(payload.data(), payload.size());
    return r.u32();
  }
};

extern "C" {

int HID_API_EXPORT hid_init(void) { return 0; }
int HID_API_EXPORT hid_exit(void) { return 0; }

struct hid_device_info HID_API_EXPORT* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
  hid_device_info* head = nullptr;
  hid_device_info** tail = &head;
  std::vector<std::string> all = sockets();
  for (size_t i = 0; i < all.size(); ++i) {
    int fd = connectSocket(all[i], nullptr);
    if (fd < 0) continue;
    for (const Listed& d : listOf(fd)) {
      if ((vendor_id && d.vid != vendor_id) || (product_id && d.pid != product_id)) continue;
      std::string node = nodeFor(i, d.pid);
      struct stat st {};
      if (::stat(node.c_str(), &st) != 0) continue;  // the node is not there
      auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
      info->path = strdup(node.c_str());
      info->vendor_id = d.vid;
      info->product_id = d.pid;
      info->serial_number = wide(d.serial);
      info->manufacturer_string = wide("");
      info->product_string = wide("");
      info->interface_number = -1;
      info->bus_type = HID_API_BUS_USB;
      *tail = info;
      tail = &info->next;
    }
    ::close(fd);
  }
  return head;
}

void HID_API_EXPORT hid_free_enumeration(struct hid_device_info* devs) {
  while (devs) {
    hid_device_info* next = devs->next;
    std::free(devs->path);
    std::free(devs->serial_number);
    std::free(devs->manufacturer_string);
    std::free(devs->product_string);
    std::free(devs);
    devs = next;
  }
}

hid_device HID_API_EXPORT* hid_open_path(const char* path) {
  struct stat st {};
  if (!path || ::stat(path, &st) != 0) return fail(L"no such device", ENOENT), nullptr;
  if ((st.st_mode & 0600) != 0600) return fail(L"permission denied", EACCES), nullptr;
  std::vector<std::string> all = sockets();
  for (size_t i = 0; i < all.size(); ++i) {
    int fd = connectSocket(all[i], nullptr);
    if (fd < 0) continue;
    for (const Listed& d : listOf(fd)) {
      if (nodeFor(i, d.pid) != path) continue;
      auto* dev = new hid_device_;
      dev->fd = fd;
      Writer w(kOpenWire);
      w.str(d.serverPath);
      if (dev->result(w) == 0) return dev;
      delete dev;
      ::close(fd);
      return fail(L"the device is gone", ENODEV), nullptr;
    }
    ::close(fd);
  }
  return fail(L"no such device", ENOENT), nullptr;
}

void HID_API_EXPORT hid_close(hid_device* dev) {
  if (!dev) return;
  ::close(dev->fd);
  delete dev;
}

static int sendReport(hid_device* dev, uint8_t kind, const unsigned char* data, size_t length) {
  if (!dev || !data || length == 0) return fail(L"bad argument", EINVAL), -1;
  std::lock_guard<std::mutex> lock(dev->mutex);
  const uint8_t id = data[0];
  Writer w(kSetReportWire);
  w.bytes.push_back(kind);
  w.bytes.push_back(id);
  if (id == 0) w.raw(data + 1, length - 1);
  else w.raw(data, length);
  long e = dev->result(w);
  if (e != 0) return fail(e < 0 ? L"the device is gone" : L"the device refused the report", e < 0 ? ENODEV : EPIPE), -1;
  return int(length);
}

int HID_API_EXPORT hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length) {
  return sendReport(dev, 3, data, length);
}

int HID_API_EXPORT hid_write(hid_device* dev, const unsigned char* data, size_t length) {
  return sendReport(dev, 2, data, length);
}

int HID_API_EXPORT hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length) {
  if (!dev || !data || length == 0) return fail(L"bad argument", EINVAL), -1;
  std::lock_guard<std::mutex> lock(dev->mutex);
  const uint8_t id = data[0];
  const size_t wanted = id == 0 ? length - 1 : length;
  Writer w(kGetReportWire);
  w.bytes.push_back(id);
  w.u16(uint16_t(std::min<size_t>(wanted, 0xFFFF)));
  if (dev->gone || !sendFrame(dev->fd, w.frame())) return fail(L"the device is gone", ENODEV), -1;
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  if (!dev->reply(&type, &payload) || type != kData) return fail(L"the device is gone", ENODEV), -1;
  Reader r(payload.data(), payload.size());
  uint32_t e = r.u32();
  if (!r.ok || e != 0) return fail(L"the device refused the report", EPIPE), -1;
  std::vector<uint8_t> bytes = r.rest();
  size_t n = std::min(bytes.size(), wanted);
  std::memcpy(data + (id == 0 ? 1 : 0), bytes.data(), n);
  return int(n + (id == 0 ? 1 : 0));
}

int HID_API_EXPORT hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
  if (!dev || !data) return fail(L"bad argument", EINVAL), -1;
  std::lock_guard<std::mutex> lock(dev->mutex);
  for (;;) {
    if (!dev->inputs.empty()) {
      std::vector<uint8_t> in = std::move(dev->inputs.front());
      dev->inputs.pop_front();
      size_t n = std::min(in.size(), length);
      std::memcpy(data, in.data(), n);
      return int(n);
    }
    if (dev->gone) return fail(L"the device is gone", ENODEV), -1;
    pollfd p{dev->fd, POLLIN, 0};
    int ready = ::poll(&p, 1, milliseconds < 0 ? -1 : milliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    if (!receiveFrame(dev->fd, &type, &payload)) {
      dev->gone = true;
      continue;
    }
    if (type == kInput) dev->inputs.push_back(std::move(payload));
    else if (type == kGone) dev->gone = true;
    milliseconds = 0;  // take what came, then answer
  }
}

int HID_API_EXPORT hid_read(hid_device* dev, unsigned char* data, size_t length) {
  return hid_read_timeout(dev, data, length, -1);
}

const wchar_t HID_API_EXPORT* hid_error(hid_device*) { return lastError.c_str(); }

}  // extern "C"
