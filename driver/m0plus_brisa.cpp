// The driver library's entry points over HidBackend.
#include "driver/m0plus_brisa.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "protocol/brisa_protocol.h"
#include "platform/errors.h"
#include "platform/hid_backend.h"
#include "platform/resources.h"

// The library writes this record only under g_mutex: ConnectHIDDevice fills it and closeDevice
// zeroes it.
BrisaHidDevice HidDevice;
// The library itself writes only command and the capability byte inside parameters. Address,
// length, token and the other parameters are the caller's to set before a call.
BrisaIce Ice;

namespace {

// The object behind HidDevice.device. A caller on another thread may still
// hold it when the device is closed (the firmware-update worker and the
// window share the library without a lock): closing cancels a pending read
// and makes every later call fail with kErrorInvalidHandle, and the object
// itself stays alive for the rest of the run, so no caller touches freed memory.
class LibraryDevice : public tolvar::HidDevice {
 public:
  // info_ is declared before device_, so it is copied before the pointer is moved. The copy lets
  // info() answer even after close().
  explicit LibraryDevice(std::unique_ptr<tolvar::HidDevice> device)
      : info_(device->info()), device_(std::move(device)) {}

  const tolvar::HidDeviceInfo& info() const override { return info_; }
  uint32_t setFeature(std::span<const uint8_t> report) override {
    auto d = current();
    return d ? d->setFeature(report) : uint32_t(tolvar::kErrorInvalidHandle);
  }
  uint32_t getFeature(std::span<uint8_t> report) override {
    auto d = current();
    return d ? d->getFeature(report) : uint32_t(tolvar::kErrorInvalidHandle);
  }
  uint32_t writeOutput(std::span<const uint8_t> report) override {
    auto d = current();
    return d ? d->writeOutput(report) : uint32_t(tolvar::kErrorInvalidHandle);
  }
  uint32_t readInput(std::span<uint8_t> report, uint32_t timeoutMs, tolvar::Clock& clock) override {
    std::shared_ptr<tolvar::HidDevice> d;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!device_) return tolvar::kErrorInvalidHandle;
      d = device_;
      // Counted under the same lock that hands out the device: close() either sees this reader or
      // the reader finds device_ empty. The read itself runs without the lock, so close() can get
      // in and cancel it.
      ++readers_;
    }
    uint32_t r = d->readInput(report, timeoutMs, clock);
    --readers_;
    return r;
  }
  void cancel() override {
    if (auto d = current()) d->cancel();
  }
  // The device is released when its last running call returns.
  void close() {
    std::shared_ptr<tolvar::HidDevice> d;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // From this point new calls fail with kErrorInvalidHandle, and only calls that already hold
      // a copy go on. A second close() finds null and returns.
      d = std::move(device_);
    }
    if (!d) return;
    // A cancel that comes before the read has started is lost: repeat it
    // until the reads have ended (they end within milliseconds).
    for (int i = 0; i < 1000; ++i) {
      // Runs at least once, even without a reader. After 1000 rounds the loop gives up; a read
      // still running keeps the device alive through its own shared_ptr.
      d->cancel();
      if (readers_ == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  // Returns a copy of the pointer, so the caller's transfer runs outside mutex_ and the device
  // cannot be destroyed under it.
  std::shared_ptr<tolvar::HidDevice> current() {
    std::lock_guard<std::mutex> lock(mutex_);
    return device_;
  }
  tolvar::HidDeviceInfo info_;
  std::mutex mutex_;
  std::shared_ptr<tolvar::HidDevice> device_;
  std::atomic<int> readers_{0};
};

// Serialises the entry points and guards g_device, the retired list and the handle counter. Calls
// made through HidDevice.device bypass it, which is why LibraryDevice has a mutex of its own.
std::mutex g_mutex;
LibraryDevice* g_device = nullptr;
// Owns every LibraryDevice ever opened; g_device only points into it. The list grows by one per
// successful connect and is never emptied. Holding pointers keeps the objects' addresses stable
// while the vector grows.
std::vector<std::unique_ptr<LibraryDevice>>& retired() {
  static auto* list = new std::vector<std::unique_ptr<LibraryDevice>>;  // kept past exit handlers
  return *list;
}
uint32_t g_nextHandle = 1;

// Call with g_mutex held. Zeroing the record also resets the handle to 0 and the report lengths to
// 0.
void closeDevice() {
  if (g_device) g_device->close();
  g_device = nullptr;
  std::memset(&HidDevice, 0, sizeof HidDevice);
}

bool matches(const tolvar::HidDeviceInfo& d, int vendorId, int productId, int mode) {
  if (d.vendorId != brisa::kVendorId) return false;
  if (vendorId == 0 && productId == 0 && mode == 1) return d.productId == brisa::kPidAp;
  if (vendorId != brisa::kVendorId) return false;
  // Works one way only: a request for kPidBlank also accepts kPidAltAp, but a request for
  // kPidAltAp accepts just that id.
  if (productId == brisa::kPidBlank) return d.productId == brisa::kPidBlank || d.productId == brisa::kPidAltAp;
  return d.productId == productId;
}

// A command request: 0, marker, token, kind, command, parameters.
std::vector<uint8_t> request(uint8_t command, uint8_t kind) {
  // Spans the whole feature report, with unused bytes zero. The fixed indexes below rely on the
  // caller having passed ready() first.
  std::vector<uint8_t> r(HidDevice.featureReportLength, 0);
  r[1] = brisa::kRequestMarker;
  r[2] = Ice.token;
  r[3] = kind;
  r[4] = command;
  return r;
}

// Lowest byte first whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
void putLe32(std::vector<uint8_t>& r, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) r[at + i] = uint8_t(v >> (8 * i));
}

// The open device, with room in its feature report for a request.
uint32_t ready(size_t needed) {
  if (!g_device) return tolvar::kErrorInvalidHandle;
  if (HidDevice.featureReportLength < needed) return tolvar::kErrorInsufficientBuffer;
  return 0;
}

}  // namespace

extern "C" {

BRISA_EXPORT int ConnectHIDDevice(int vendorId, int productId, int mode) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Closing comes before the search, so a failed connect leaves no device open and HidDevice
  // zeroed.
  closeDevice();
  tolvar::HidBackend& backend = tolvar::hidBackend();
  // Returned when no adapter matches. A matching adapter that cannot be used replaces it, and the
  // search goes on with the next one.
  uint32_t error = tolvar::kErrorFileNotFound;
  for (const auto& info : backend.enumerate()) {
    if (!matches(info, vendorId, productId, mode)) continue;
    auto device = backend.open(info.path, &error);
    if (!device) {
      std::fprintf(stderr, "%s\n", tolvar::hidOpenErrorText(info, error).c_str());
      continue;
    }
    if (!device->info().readWrite) {  // the backend has named the node; no commands without access
      error = tolvar::kErrorAccessDenied;
      continue;
    }
    retired().push_back(std::make_unique<LibraryDevice>(std::move(device)));
    g_device = retired().back().get();
    HidDevice.vendorId = info.vendorId;
    HidDevice.productId = info.productId;
    HidDevice.handle = g_nextHandle++;
    // 0 means closed, so the numbering skips it after wrapping around.
    if (g_nextHandle == 0) g_nextHandle = 1;
    // The field is one byte wide; without the limit a length of 256 would be stored as 0.
    HidDevice.featureReportLength = uint8_t(std::min<uint16_t>(info.featureReportLength, 255));
    HidDevice.inputReportLength = uint8_t(std::min<uint16_t>(info.inputReportLength, 255));
    HidDevice.outputReportLength = uint8_t(std::min<uint16_t>(info.outputReportLength, 255));
    HidDevice.device = static_cast<tolvar::HidDevice*>(g_device);
    return 0;
  }
  return int(error);
}

BRISA_EXPORT int DisconnectHIDDevice(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  closeDevice();
  return 0;
}

BRISA_EXPORT int ICE_Check_Firmware(int* mismatch) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (uint32_t e = ready(brisa::kRequestHeader)) return int(e);
  // Looked up before anything is sent, so a missing image fails without touching the adapter.
  auto image = tolvar::ownResource("FW", 5002);
  if (!image || image->size() < 2) return tolvar::kErrorResourceNameNotFound;
  uint8_t token = Ice.token;
  std::vector<uint8_t> r = request(brisa::kCmdFirmwareInfo, brisa::kRequestKind);
  if (uint32_t e = g_device->setFeature(r)) return int(e);
  std::vector<uint8_t> answer(HidDevice.featureReportLength, 0);
  if (uint32_t e = g_device->getFeature(answer)) return int(e);
  // The answer must repeat the command and the token, which rejects a report left over from a
  // different request.
  if (answer.size() <= brisa::kInfoCapability || answer[1] != brisa::kCmdFirmwareInfo || answer[2] != token)
    return tolvar::kErrorInvalidData;
  uint8_t major = (*image)[image->size() - 2];
  uint8_t minor = (*image)[image->size() - 1];
  // parameters starts at offset 0x0C, so record byte 0x12 is parameters[6]. A later
  // ICE_Send_Command sends this byte along unless the caller overwrites it.
  Ice.parameters[0x12 - 0x0C] = answer[brisa::kInfoCapability];
  // Any difference counts, so an adapter with newer firmware than the image is a mismatch too.
  if (mismatch) *mismatch = answer[brisa::kInfoMajor] != major || answer[brisa::kInfoMinor] != minor;
  return 0;
}

BRISA_EXPORT int ICE_Send_Command(int command, int kind) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (uint32_t e = ready(brisa::kRequestHeader)) return int(e);
  Ice.command = uint8_t(command);
  std::vector<uint8_t> r = request(uint8_t(command), uint8_t(kind));
  // ready() has ensured that the unsigned subtraction cannot wrap. A short report carries only the
  // leading parameters; a long one ends in zeros.
  size_t n = std::min<size_t>(BRISA_PARAMETER_AREA, r.size() - brisa::kRequestHeader);
  std::memcpy(r.data() + brisa::kRequestHeader, Ice.parameters, n);
  return int(g_device->setFeature(r));
}

BRISA_EXPORT int ICE_Write(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (uint32_t e = ready(brisa::kRequestLength + 4)) return int(e);
  // Uses the command last stored in Ice, and ICE_Send_Command and ICE_Read_Data both overwrite it.
  // Set it again after either call.
  std::vector<uint8_t> r = request(Ice.command, brisa::kRequestKind);
  r[5] = Ice.parameters[0];
  r[6] = Ice.parameters[1];
  putLe32(r, brisa::kRequestAddress, Ice.address);
  putLe32(r, brisa::kRequestLength, Ice.length);
  return int(g_device->setFeature(r));
}

BRISA_EXPORT int ICE_Read_Data(int command, uint8_t* destination, int address, int length) {
  // Held for the whole transfer, so a DisconnectHIDDevice from another thread waits until the read
  // ends.
  std::lock_guard<std::mutex> lock(g_mutex);
  if (uint32_t e = ready(brisa::kRequestLength + 4)) return int(e);
  if (length < 0 || (length > 0 && !destination)) return tolvar::kErrorInvalidParameter;
  // Into the read-back area, never past its end.
  if (destination >= Ice.readBack && destination < Ice.readBack + BRISA_READ_BACK_AREA &&
      size_t(length) > size_t(Ice.readBack + BRISA_READ_BACK_AREA - destination))
    return tolvar::kErrorNotEnoughMemory;
  // Each answer must hold the report-id byte and a full block, since the copy below starts at byte
  // 1.
  if (HidDevice.featureReportLength < brisa::kBlockChunk + 1) return tolvar::kErrorInsufficientBuffer;
  Ice.command = uint8_t(command);
  std::vector<uint8_t> r = request(uint8_t(command), brisa::kRequestKind);
  putLe32(r, brisa::kRequestAddress, uint32_t(address));
  putLe32(r, brisa::kRequestLength, uint32_t(length));
  if (uint32_t e = g_device->setFeature(r)) return int(e);
  std::vector<uint8_t> chunk(HidDevice.featureReportLength);
  // With 128-byte blocks, a length of 300 takes three reports of 128, 128 and 44 bytes. A length
  // of 0 still sends the request but fetches nothing.
  for (uint32_t done = 0; done < uint32_t(length);) {
    std::fill(chunk.begin(), chunk.end(), 0);
    // On a failure here, destination keeps the blocks copied so far.
    if (uint32_t e = g_device->getFeature(chunk)) return int(e);
    uint32_t n = std::min<uint32_t>(brisa::kBlockChunk, uint32_t(length) - done);
    std::memcpy(destination + done, chunk.data() + 1, n);
    done += n;
  }
  return 0;
}

}  // extern "C"
