#include "platform/adapter_lock.h"

#include <windows.h>

#include <mutex>
#include <set>

#include "platform/errors.h"
#include "platform/hid_backend.h"
#include "platform/win32/wide.h"

namespace tolvar {

namespace {

// The adapters whose lock this process holds: another part of the process
// shares it.
std::mutex heldMutex;
std::set<std::string> held;

}  // namespace

AdapterLock::~AdapterLock() {
  if (fd_ == -1) return;
  std::lock_guard<std::mutex> lock(heldMutex);
  held.erase(path_);
  ::CloseHandle(reinterpret_cast<HANDLE>(fd_));
}

// A named mutex of the session, held by being there (never owned by a
// thread, so it does not pass to another process when a thread ends): the
// system removes it when the holder's handle is closed or the holder ends.
std::unique_ptr<AdapterLock> AdapterLock::acquire(const HidDeviceInfo& device, uint32_t* error) {
  uint32_t dummy = 0;
  if (!error) error = &dummy;
  const std::string name = "Local\\" + nameOf(device);

  std::lock_guard<std::mutex> lock(heldMutex);
  if (held.count(name)) {
    *error = kOk;
    return std::unique_ptr<AdapterLock>(new AdapterLock(-1));
  }
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, win32::wide(name).c_str());
  const DWORD e = ::GetLastError();
  if (!mutex || e == ERROR_ALREADY_EXISTS) {
    if (mutex) ::CloseHandle(mutex);
    *error = !mutex && e != ERROR_ACCESS_DENIED ? uint32_t(e) : kErrorBusy;
    return nullptr;
  }
  held.insert(name);
  *error = kOk;
  auto result = std::unique_ptr<AdapterLock>(new AdapterLock(reinterpret_cast<intptr_t>(mutex)));
  result->path_ = name;
  return result;
}

}  // namespace tolvar
