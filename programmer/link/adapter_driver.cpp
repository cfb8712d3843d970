/*
 * Binds a loaded adapter library by name and passes calls on to it. bind() accepts missing names,
 * complete() reports whether everything was found, and the call wrappers answer 1 for an entry
 * point that is absent. Data read back lands in the library's own exported record.
 */
#include "programmer/link/adapter_driver.h"

#include "platform/hid_backend.h"
#include "platform/module.h"

namespace tolvar::programmer {

AdapterDriver AdapterDriver::bind(const Module& module) {
  AdapterEntryPoints entry;
  entry.connect = module.function<ConnectHidDeviceFn>("ConnectHIDDevice");
  entry.disconnect = module.function<DisconnectHidDeviceFn>("DisconnectHIDDevice");
  entry.checkFirmware = module.function<IceCheckFirmwareFn>("ICE_Check_Firmware");
  entry.sendCommand = module.function<IceSendCommandFn>("ICE_Send_Command");
  entry.write = module.function<IceWriteFn>("ICE_Write");
  entry.readData = module.function<IceReadDataFn>("ICE_Read_Data");
  auto* hid = static_cast<uint8_t*>(module.symbol("HidDevice"));
  auto* ice = static_cast<uint8_t*>(module.symbol("Ice"));
  return AdapterDriver(entry, hid, ice);
}

bool AdapterDriver::complete() const {
  return entry_.connect && entry_.disconnect && entry_.checkFirmware && entry_.sendCommand && entry_.write &&
         entry_.readData && hid_ && ice_;
}

int AdapterDriver::connect(int vendorId, int productId, int mode) const {
  return entry_.connect ? entry_.connect(vendorId, productId, mode) : 1;
}
int AdapterDriver::disconnect() const { return entry_.disconnect ? entry_.disconnect() : 1; }
int AdapterDriver::checkFirmware(int* mismatch) const {
  return entry_.checkFirmware ? entry_.checkFirmware(mismatch) : 1;
}
int AdapterDriver::sendCommand(int command, int flag) const {
  return entry_.sendCommand ? entry_.sendCommand(command, flag) : 1;
}
int AdapterDriver::write() const { return entry_.write ? entry_.write() : 1; }
int AdapterDriver::readData(int command, int length, int address) const {
  // The sign is tested before the cast, because a negative length would turn into a huge size_t.
  // The upper bound keeps the read inside the read-back area.
  if (!entry_.readData || !ice_ || length < 0 || size_t(length) > kIceReadBackSize) return 1;
  // The library takes address before length, the reverse of this method's order.
  return entry_.readData(command, ice_ + kIceReadBack, address, length);
}

HidDevice* AdapterDriver::device() const {
  // handle() is also 0 without a record, so hid_ is not null below.
  if (handle() == 0) return nullptr;
  void* device;
  // Copied bytewise because a byte record promises no alignment for a pointer.
  std::memcpy(&device, hid_ + kHidDevicePointer, sizeof device);
  return static_cast<HidDevice*>(device);
}

}  // namespace tolvar::programmer
