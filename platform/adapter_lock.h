// One lock per adapter, held by the process that uses it: a second process
// that opens the same adapter is told it is busy instead of both talking to
// it at once. The lock belongs to the adapter, not to the user: every process
// on the machine that reaches the same device node (or the same simulator
// socket) meets the same lock, whatever its account or environment, and two
// adapters that report the same serial number are still two adapters. The
// operating system drops the lock when its holder ends. Within one process the
// lock is shared: the command line, the programmer window and the driver
// library loaded into them may each take it while another part of the same
// process holds it. On Linux the lock is a listening socket in the abstract
// namespace named nameOf(device); on Windows a named piece of shared memory of
// that name, holding the holder's process id.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace tolvar {

struct HidDeviceInfo;

class AdapterLock {
 public:
  ~AdapterLock();
  AdapterLock(const AdapterLock&) = delete;
  AdapterLock& operator=(const AdapterLock&) = delete;

  // Takes the lock of the adapter. Null and *error set: kErrorBusy when
  // another process holds it, another system error code when the lock file
  // cannot be made.
  static std::unique_ptr<AdapterLock> acquire(const HidDeviceInfo& device, uint32_t* error);
  // The name that identifies the adapter for its lock: the device it is
  // reached through (a device node by its device number, a socket or other
  // file by its file identity), else the text of where it is.
  static std::string keyOf(const HidDeviceInfo& device);
  // The lock's own name, made of the key's hash ("brisa-adapter-" and 16 hex
  // digits): the abstract socket's name on Linux, the shared memory's on Windows.
  static std::string nameOf(const HidDeviceInfo& device);

 private:
  explicit AdapterLock(intptr_t fd) : fd_(fd) {}
  intptr_t fd_;  // -1 when another part of this process holds the lock; on Windows a HANDLE
};

}  // namespace tolvar
