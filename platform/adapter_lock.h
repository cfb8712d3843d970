// One lock per adapter, held by the process that uses it: a second process
// that opens the same adapter is told it is busy instead of both talking to
// it at once. On Linux an advisory lock on a file in $XDG_RUNTIME_DIR (else
// the temporary folder) named after the adapter (its serial number, else
// where it is), which the kernel drops when the holder ends; the holder
// removes the file when it lets go. On Windows a named piece of shared
// memory of the session, holding the holder's process id, stands for the
// file, and the system lets go of it with its holder. Within one process the lock is shared: the
// command line, the programmer window and the driver library loaded into
// them may each take it while another part of the same process holds it.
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
  // The name that identifies the adapter for its lock.
  static std::string keyOf(const HidDeviceInfo& device);
  // The lock's own name, made of the key's hash ("brisa-adapter-" and 16 hex
  // digits): the lock file's name on Linux, the shared memory's on Windows.
  static std::string nameOf(const HidDeviceInfo& device);

 private:
  explicit AdapterLock(intptr_t fd) : fd_(fd) {}
  intptr_t fd_;  // -1 when another part of this process holds the lock; on Windows a HANDLE
  std::string path_;
};

}  // namespace tolvar
