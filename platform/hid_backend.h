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
HidBackend& hidBackend();

}  // namespace tolvar
