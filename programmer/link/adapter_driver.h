// AdapterDriver: the adapter driver library as the programmer sees it, its
// six entry points bound by name and its two exported records, `HidDevice`
// (device handle and report lengths) and `Ice` (command block, read-back area,
// token), read and written at their fixed offsets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tolvar {
class HidDevice;
class Module;
}  // namespace tolvar

namespace tolvar::programmer {

// The library's C entry points; each returns 0 on success.
extern "C" {
using ConnectHidDeviceFn = int (*)(int vendorId, int productId, int mode);
using DisconnectHidDeviceFn = int (*)();
using IceCheckFirmwareFn = int (*)(int* mismatch);
using IceSendCommandFn = int (*)(int command, int flag);
using IceWriteFn = int (*)();
using IceReadDataFn = int (*)(int command, unsigned char* buffer, int address, int length);
}

// Offsets in the `Ice` record.
inline constexpr size_t kIceCommand = 0x00;
inline constexpr size_t kIceAddress = 0x04;
inline constexpr size_t kIceLength = 0x08;
inline constexpr size_t kIceParams = 0x0C;
inline constexpr size_t kIceParamsSize = 128;
inline constexpr size_t kIceUpdateProgrammerFlag = 0x12;  // read after the firmware check
inline constexpr size_t kIceReadBack = 0xFF;
inline constexpr size_t kIceReadBackSize = 262428;
inline constexpr size_t kIceToken = 0x4021B;
inline constexpr size_t kIceRecordSize = kIceToken + 1;

// Offsets in the `HidDevice` record.
inline constexpr size_t kHidHandle = 0x08;  // 32-bit handle, nonzero while open
inline constexpr size_t kHidFeatureLength = 0x0C;
inline constexpr size_t kHidInputLength = 0x0D;
inline constexpr size_t kHidOutputLength = 0x0E;
// The open device object (HidDevice*): a pointer does not fit the 32-bit handle.
inline constexpr size_t kHidDevicePointer = 0x10;
inline constexpr size_t kHidRecordSize = 0x18;

struct AdapterEntryPoints {
  ConnectHidDeviceFn connect = nullptr;
  DisconnectHidDeviceFn disconnect = nullptr;
  IceCheckFirmwareFn checkFirmware = nullptr;
  IceSendCommandFn sendCommand = nullptr;
  IceWriteFn write = nullptr;
  IceReadDataFn readData = nullptr;
};

class AdapterDriver {
 public:
  AdapterDriver() = default;
  AdapterDriver(AdapterEntryPoints entry, uint8_t* hidRecord, uint8_t* iceRecord)
      : entry_(entry), hid_(hidRecord), ice_(iceRecord) {}

  // Binds the entry points and the data exports of a loaded library by name.
  // Names the library lacks stay null (complete() tells).
  static AdapterDriver bind(const Module& module);
  bool complete() const;

  // Entry points; a missing one answers 1 (failure) instead of crashing.
  int connect(int vendorId, int productId, int mode) const;
  int disconnect() const;
  int checkFirmware(int* mismatch) const;
  int sendCommand(int command, int flag = 1) const;
  int write() const;
  // Reads length bytes into the read-back area (Ice +0xFF).
  int readData(int command, int length, int address = 0) const;
  const AdapterEntryPoints& entryPoints() const { return entry_; }

  // `Ice`
  void setCommand(uint8_t command) { ice_[kIceCommand] = command; }
  void setAddress(uint32_t address) { put32(kIceAddress, address); }
  void setLength(uint32_t length) { put32(kIceLength, length); }
  std::span<uint8_t, kIceParamsSize> params() { return std::span<uint8_t, kIceParamsSize>(ice_ + kIceParams, kIceParamsSize); }
  std::span<uint8_t> readBack() { return {ice_ + kIceReadBack, kIceReadBackSize}; }
  void setToken(uint8_t token) { ice_[kIceToken] = token; }
  uint8_t token() const { return ice_[kIceToken]; }
  uint8_t command() const { return ice_[kIceCommand]; }
  uint32_t address() const { return get32(ice_ + kIceAddress); }
  uint32_t length() const { return get32(ice_ + kIceLength); }
  uint8_t* iceRecord() const { return ice_; }

  // `HidDevice`
  uint32_t handle() const { return hid_ ? get32(hid_ + kHidHandle) : 0; }
  uint8_t featureReportLength() const { return hid_ ? hid_[kHidFeatureLength] : 0; }
  uint8_t inputReportLength() const { return hid_ ? hid_[kHidInputLength] : 0; }
  uint8_t outputReportLength() const { return hid_ ? hid_[kHidOutputLength] : 0; }
  uint8_t* hidRecord() const { return hid_; }
  // The open device behind the handle; null when the adapter is not open.
  HidDevice* device() const;

 private:
  void put32(size_t offset, uint32_t v) { std::memcpy(ice_ + offset, &v, 4); }
  static uint32_t get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }

  AdapterEntryPoints entry_;
  uint8_t* hid_ = nullptr;
  uint8_t* ice_ = nullptr;
};

}  // namespace tolvar::programmer
