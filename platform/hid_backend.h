// HID access: enumeration, feature/input/output reports. Implementations:
// hidapi (hidraw) on Linux and SetupAPI/hid.dll on Windows for real
// adapters, and "sim", a client of brisa-sim over a Unix socket or TCP,
// chosen when BRISA_SIM_SOCKET names the simulator's endpoint (a socket's
// path or "tcp:HOST:PORT").
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "text/no_case.h"

namespace tolvar {

class Clock;

struct HidDeviceInfo {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string path;
  // Report lengths in bytes, report-id byte included (0 when the device has none).
  uint16_t featureReportLength = 0;
  uint16_t inputReportLength = 0;
  uint16_t outputReportLength = 0;
  // For an open device: false when it was opened without access rights (its
  // attributes can be read, its reports not).
  bool readWrite = true;
  uint32_t openError = 0;  // then: why the open for reading and writing failed
  // The adapter's serial number ("" when it has none) and where it is: the
  // hidraw node ("/dev/hidraw3") or the simulator's socket.
  std::string serialNumber;
  std::string location;
};

class HidDevice {
 public:
  virtual ~HidDevice() = default;
  virtual const HidDeviceInfo& info() const = 0;
  // Each returns 0 or a system error code. Buffers start with the report id.
  virtual uint32_t setFeature(std::span<const uint8_t> report) = 0;
  virtual uint32_t getFeature(std::span<uint8_t> report) = 0;
  virtual uint32_t writeOutput(std::span<const uint8_t> report) = 0;
  // Reads one input report (report id first) within timeoutMs; 258 on time-out.
  virtual uint32_t readInput(std::span<uint8_t> report, uint32_t timeoutMs, Clock& clock) = 0;
  // Cancels a pending read (CancelIo).
  virtual void cancel() = 0;
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  virtual std::vector<HidDeviceInfo> enumerate() = 0;
  // Opens for reading and writing, falling back to an open without access
  // rights; null and *error set when neither works.
  virtual std::unique_ptr<HidDevice> open(const std::string& path, uint32_t* error) = 0;
};

// The backend this process uses: sim when BRISA_SIM_SOCKET is set (several
// simulators separated by ':', on Windows by ';'), else hidapi. It shows only the adapter that
// BRISA_ADAPTER selects (a serial number, a hidraw node or a simulator's
// socket; other devices of vendor 0xF5A1 are hidden), and an open for reading
// and writing takes the adapter's lock: an adapter that another process holds
// fails with kErrorBusy. Both variables are read at every call.
HidBackend& hidBackend();
// The same without the selection: every device, for listing them.
HidBackend& hidBackendUnselected();

// Whether the device is the one selection names (serial number, location,
// or the node's name without "/dev/").
bool hidSelectionMatches(const HidDeviceInfo& device, const std::string& selection);

// The implementations, for callers that pick one themselves (no selection,
// no lock).
std::unique_ptr<HidBackend> simHidBackend(const std::string& socketPath);
// Several simulators as one backend; their devices are told apart by the
// instance part of the path ("sim0", "sim1", ... in the order given).
std::unique_ptr<HidBackend> multiSimHidBackend(const std::vector<std::string>& socketPaths);
// The system's own: hidapi (hidraw) on Linux, SetupAPI and hid.dll on Windows.
std::unique_ptr<HidBackend> systemHidBackend();
// BRISA_SIM_SOCKET split at ':' (';' on Windows), a "tcp:HOST:PORT" entry
// kept whole (empty entries dropped).
std::vector<std::string> simSocketPaths();

// The device-interface path form both backends give their devices:
// "\\?\HID#Vid_f5a1&Pid_0325#<instance>#{4d1e55b2-f16f-11cf-88cb-001111000030}"
// (lower-case hex), so that prefix tests on the path work on every backend.
std::string hidInterfacePath(uint16_t vendorId, uint16_t productId, const std::string& instance);

// The instance part of an interface path ("hidraw3", "sim0"): between its
// second and third '#'.
std::string hidPathInstance(const std::string& path);

// A user-facing text for a failed open of a device, naming where it is
// (its hidraw node with owner, group and mode, or the simulator's socket),
// and for access denied the udev rule that grants it.
std::string hidOpenErrorText(const HidDeviceInfo& device, uint32_t error);
// "crw------- root:root" for a device node; "" when it cannot be read.
std::string hidNodeAccessText(const std::string& node);

}  // namespace tolvar
