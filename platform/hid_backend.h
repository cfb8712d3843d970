// HID access: enumeration, feature/input/output reports. Implementations:
// hidapi (hidraw) for real adapters and "sim", a client of brisa-sim over a
// Unix socket, chosen when BRISA_SIM_SOCKET names the simulator's socket.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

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

// The backend this process uses: sim when BRISA_SIM_SOCKET is set, else hidapi.
// The variable is read at every call, so a process may switch between them.
HidBackend& hidBackend();

// The two implementations, for callers that pick one themselves.
std::unique_ptr<HidBackend> simHidBackend(const std::string& socketPath);
std::unique_ptr<HidBackend> hidrawHidBackend();

// The device-interface path form both backends give their devices:
// "\\?\HID#Vid_f5a1&Pid_0325#<instance>#{4d1e55b2-f16f-11cf-88cb-001111000030}"
// (lower-case hex), so that prefix tests on the path work on every backend.
std::string hidInterfacePath(uint16_t vendorId, uint16_t productId, const std::string& instance);

// Case-insensitive test of a path against a prefix, over the prefix's length.
bool hidPathHasPrefix(const std::string& path, const std::string& prefix);

// A user-facing text for a failed open of the device at path, naming its
// device node (e.g. "/dev/hidraw3") where the backend has one.
std::string hidOpenErrorText(const std::string& path, uint32_t error);

}  // namespace tolvar
