#include "platform/adapter_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/errors.h"
#include "platform/hid_backend.h"

namespace tolvar {

// The holder removes the file before it lets go, so no lock file outlives
// its use; a taker that locked a file already removed tries again.
AdapterLock::~AdapterLock() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
}

std::unique_ptr<AdapterLock> AdapterLock::acquire(const HidDeviceInfo& device, uint32_t* error) {
  uint32_t dummy = 0;
  if (!error) error = &dummy;
  const std::string name = nameOf(device) + ".lock";
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path path = std::filesystem::path(dir && *dir ? dir : std::filesystem::temp_directory_path()) / name;

  const std::string me = std::to_string(::getpid());
  int fd = -1;
  for (int attempt = 0;; ++attempt) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      *error = errorFromErrno(errno);
      return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) break;
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      // The holder's process id, so that the rest of this process knows the lock is its own.
      if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, me.data(), me.size(), 0);
      *error = 0;
      auto lock = std::unique_ptr<AdapterLock>(new AdapterLock(fd));
      lock->path_ = path.string();
      return lock;
    }
    ::close(fd);  // the file was removed by its last holder meanwhile
    if (attempt == 20) {
      *error = kErrorSharingViolation;
      return nullptr;
    }
  }
  const int e = errno;
  char held[32] = {};
  const ssize_t n = ::pread(fd, held, sizeof held - 1, 0);
  ::close(fd);
  if (e != EWOULDBLOCK) {
    *error = errorFromErrno(e);
    return nullptr;
  }
  if (n > 0 && std::string(held, size_t(n)) == me) {
    *error = 0;
    return std::unique_ptr<AdapterLock>(new AdapterLock(-1));
  }
  *error = kErrorBusy;
  return nullptr;
}

}  // namespace tolvar
