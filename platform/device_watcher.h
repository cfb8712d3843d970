// Arrival and removal of HID devices. Implementations: a libudev monitor on
// the hidraw subsystem (Linux) or RegisterDeviceNotificationW (Windows) for
// real devices, and the events that brisa-sim pushes
// when BRISA_SIM_SOCKET names its socket.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tolvar {

struct DeviceEvent {
  enum class Kind { Arrival, Removal };
  Kind kind = Kind::Arrival;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string path;  // device-interface path, as HidBackend::enumerate gives it
};

// The callback runs on the watcher's own thread; a window side marshals it to
// its thread (platform/qt/device_events.h does that for Qt).
using DeviceEventCallback = std::function<void(const DeviceEvent&)>;

class DeviceWatcher {
 public:
  // Stops watching; no callback runs after the destructor returns.
  virtual ~DeviceWatcher() = default;
};

// Starts the watcher for this process's backend (sim when BRISA_SIM_SOCKET is
// set, else the system's). Null and *error set (system error code) when it cannot start.
std::unique_ptr<DeviceWatcher> startDeviceWatcher(DeviceEventCallback callback, uint32_t* error = nullptr);

// The implementations, for callers that pick one themselves.
std::unique_ptr<DeviceWatcher> startSimDeviceWatcher(const std::string& socketPath, DeviceEventCallback callback,
                                                     uint32_t* error = nullptr);
// Several simulators; paths carry the instances of multiSimHidBackend.
std::unique_ptr<DeviceWatcher> startMultiSimDeviceWatcher(const std::vector<std::string>& socketPaths,
                                                          DeviceEventCallback callback, uint32_t* error = nullptr);
// The system's own: a libudev monitor on Linux, device-interface
// notifications to a message-only window on Windows.
std::unique_ptr<DeviceWatcher> startSystemDeviceWatcher(DeviceEventCallback callback, uint32_t* error = nullptr);

}  // namespace tolvar
