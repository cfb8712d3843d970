// The udev watcher's decisions, apart from libudev: which hidraw events are
// the adapter's, and the DeviceEvent each becomes. A pure function of the
// event's properties (as udev gives them: ACTION, SUBSYSTEM, DEVPATH,
// DEVNAME, and HID_ID taken from the device's HID parent when it has one).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/device_watcher.h"

namespace tolvar {

using UdevProperties = std::map<std::string, std::string>;

// The adapter's identities: vendor 0xF5A1 with one of its five product ids.
bool isAdapterIdentity(uint16_t vendorId, uint16_t productId);

// Vendor and product of a hidraw device: from HID_ID ("0003:0000F5A1:00000325"),
// else from the HID device in its DEVPATH (".../0003:F5A1:0325.0004/hidraw/hidraw3"),
// which a removal still carries when its parent is already gone.
bool udevHidIds(const UdevProperties& properties, uint16_t* vendorId, uint16_t* productId);

// The arrival or removal an event means; none for another action or
// subsystem, a foreign device, or an event without a node name.
std::optional<DeviceEvent> udevAdapterEvent(const UdevProperties& properties);

}  // namespace tolvar
