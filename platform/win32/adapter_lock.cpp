#include "platform/adapter_lock.h"

#include <windows.h>

#include <cstring>

#include "platform/errors.h"
#include "platform/hid_backend.h"
#include "platform/win32/wide.h"
#include "text/no_case.h"

namespace tolvar {

namespace {

// What the lock's shared memory holds: the holder's process id.
struct Holder {
  DWORD processId;
};

DWORD holderOf(HANDLE mapping) {
  void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(Holder));
  if (!view) return 0;
  Holder h;
  std::memcpy(&h, view, sizeof h);
  ::UnmapViewOfFile(view);
  return h.processId;
}

}  // namespace

AdapterLock::~AdapterLock() {
  if (fd_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(fd_));
}

// A named piece of shared memory of the session, held by being there: the
// system removes it when the holder's handle is closed or the holder ends.
// It holds the holder's process id, so that every module of that process
// (the command line, the driver library beside it) shares the lock.
// Where the adapter is reached (its device interface path, or the
// simulator's address): two adapters with the same serial number are two.
// Windows reads device paths in any letter case, so the key folds it.
std::string AdapterLock::keyOf(const HidDeviceInfo& device) {
  return "at " + lowerAscii(device.location.empty() ? device.path : device.location);
}

std::unique_ptr<AdapterLock> AdapterLock::acquire(const HidDeviceInfo& device, uint32_t* error) {
  uint32_t dummy = 0;
  if (!error) error = &dummy;
  const std::wstring name = win32::wide("Local\\" + nameOf(device));
  HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Holder), name.c_str());
  const DWORD e = ::GetLastError();
  if (!mapping) {
    *error = e == ERROR_ACCESS_DENIED || e == ERROR_INVALID_HANDLE ? uint32_t(kErrorBusy) : uint32_t(e);
    return nullptr;
  }
  if (e == ERROR_ALREADY_EXISTS) {
    const bool ours = holderOf(mapping) == ::GetCurrentProcessId();
    ::CloseHandle(mapping);
    if (!ours) {
      *error = kErrorBusy;
      return nullptr;
    }
    *error = kOk;
    return std::unique_ptr<AdapterLock>(new AdapterLock(-1));
  }
  if (void* view = ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(Holder))) {
    const Holder me{::GetCurrentProcessId()};
    std::memcpy(view, &me, sizeof me);
    ::UnmapViewOfFile(view);
  }
  *error = kOk;
  return std::unique_ptr<AdapterLock>(new AdapterLock(reinterpret_cast<intptr_t>(mapping)));
}

}  // namespace tolvar
