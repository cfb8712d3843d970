#include "platform/instance_lock.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace tolvar {

InstanceLock::~InstanceLock() {
  if (fd_) ::CloseHandle(reinterpret_cast<HANDLE>(fd_));
}

// A named mutex in this session's namespace, held by being there: the
// system removes it when its last handle, the holder's, is closed.
std::unique_ptr<InstanceLock> InstanceLock::acquire(const std::string& name, Result* result) {
  std::string object = "Local\\";
  for (char c : name) object.push_back(c == '\\' ? '_' : c);
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, win32::wide(object).c_str());
  const DWORD error = ::GetLastError();
  if (!mutex) {
    if (result) *result = error == ERROR_ACCESS_DENIED ? Result::AlreadyRunning : Result::Failed;
    return nullptr;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    if (result) *result = Result::AlreadyRunning;
    return nullptr;
  }
  if (result) *result = Result::Acquired;
  return std::unique_ptr<InstanceLock>(new InstanceLock(reinterpret_cast<intptr_t>(mutex)));
}

}  // namespace tolvar
