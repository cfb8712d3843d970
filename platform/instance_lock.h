// Single-instance marker. On Linux an advisory lock on a file in
// $XDG_RUNTIME_DIR, on Windows a named mutex of the session: the system drops
// it when the holder ends, so a lock left by a crashed run never keeps the
// program from starting.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace tolvar {

class InstanceLock {
 public:
  ~InstanceLock();
  enum class Result { Acquired, AlreadyRunning, Failed };
  // Takes the named lock. On AlreadyRunning or Failed the returned lock is null.
  static std::unique_ptr<InstanceLock> acquire(const std::string& name, Result* result);

 private:
  explicit InstanceLock(intptr_t fd) : fd_(fd) {}
  intptr_t fd_;  // a file descriptor; on Windows the mutex's HANDLE
};

}  // namespace tolvar
