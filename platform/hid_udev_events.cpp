/*
 * Turns the property map of one udev event into at most one DeviceEvent. udevAdapterEvent filters
 * by subsystem and action, has udevHidIds extract the ids, checks them with isAdapterIdentity and
 * builds the path from the node name. A property that is missing or doesn't fit ends in nullopt,
 * and no state is kept between events.
 */
#include "platform/hid_udev_events.h"

#include <cstdio>

#include "protocol/brisa_protocol.h"
#include "platform/hid_backend.h"

namespace tolvar {
namespace {

const std::string* find(const UdevProperties& p, const char* key) {
  auto it = p.find(key);
  return it == p.end() ? nullptr : &it->second;
}

}  // namespace

bool isAdapterIdentity(uint16_t vendorId, uint16_t productId) {
  if (vendorId != brisa::kVendorId) return false;
  for (uint16_t pid : {brisa::kPidAp, brisa::kPidAltAp, brisa::kPidBlank, brisa::kPidIsp, brisa::kPidIspAlt})
    if (productId == pid) return true;
  return false;
}

bool udevHidIds(const UdevProperties& p, uint16_t* vendorId, uint16_t* productId) {
  unsigned bus = 0, v = 0, pid = 0;
  char end = 0;
  // The trailing %c detects leftover text: a clean id converts exactly three fields, while an
  // extra character makes it four and is refused. A missing or malformed HID_ID falls through to
  // DEVPATH.
  if (const std::string* id = find(p, "HID_ID");
      id && std::sscanf(id->c_str(), "%x:%x:%x%c", &bus, &v, &pid, &end) == 3 && v <= 0xFFFF && pid <= 0xFFFF) {
    *vendorId = uint16_t(v);
    *productId = uint16_t(pid);
    return true;
  }
  // ".../0003:F5A1:0325.0004/hidraw/hidraw3": the component before "/hidraw/".
  const std::string* devpath = find(p, "DEVPATH");
  if (!devpath) return false;
  size_t tail = devpath->rfind("/hidraw/");
  if (tail == std::string::npos) return false;
  // Searching backwards from just before tail finds the slash that opens the component, so the
  // example above yields "0003:F5A1:0325.0004".
  size_t head = devpath->rfind('/', tail == 0 ? 0 : tail - 1);
  std::string hid = devpath->substr(head == std::string::npos ? 0 : head + 1,
                                    tail - (head == std::string::npos ? 0 : head + 1));
  unsigned instance = 0;
  // %4x takes at most four hex digits, so v and pid fit 16 bits without the range check used
  // above.
  if (std::sscanf(hid.c_str(), "%4x:%4x:%4x.%x%c", &bus, &v, &pid, &instance, &end) != 4) return false;
  *vendorId = uint16_t(v);
  *productId = uint16_t(pid);
  return true;
}

std::optional<DeviceEvent> udevAdapterEvent(const UdevProperties& p) {
  const std::string* subsystem = find(p, "SUBSYSTEM");
  const std::string* action = find(p, "ACTION");
  const std::string* devname = find(p, "DEVNAME");
  if (!subsystem || *subsystem != "hidraw" || !action || !devname) return std::nullopt;
  DeviceEvent event;
  if (*action == "add") event.kind = DeviceEvent::Kind::Arrival;
  else if (*action == "remove") event.kind = DeviceEvent::Kind::Removal;
  else return std::nullopt;
  if (!udevHidIds(p, &event.vendorId, &event.productId) || !isAdapterIdentity(event.vendorId, event.productId))
    return std::nullopt;
  size_t slash = devname->rfind('/');
  std::string node = slash == std::string::npos ? *devname : devname->substr(slash + 1);
  // With position 0, rfind tests only the start of the name: "/dev/hidraw3" has become "hidraw3"
  // and passes.
  if (node.rfind("hidraw", 0) != 0) return std::nullopt;
  event.path = hidInterfacePath(event.vendorId, event.productId, node);
  return event;
}

}  // namespace tolvar
