#include "platform/adapter_lock.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/hid_backend.h"

namespace tolvar {

// The lock is a listening socket in the abstract Unix socket namespace, named
// after the adapter's key: one name for the whole machine, open to every
// account, needing no file that could be left behind, and released by the
// kernel when the holder's last descriptor closes. A taker that finds the
// name in use connects to it and asks whose it is: the listener's process id
// tells this process's own lock from another's.
AdapterLock::~AdapterLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string AdapterLock::keyOf(const HidDeviceInfo& device) {
  const std::string& where = device.location.empty() ? device.path : device.location;
  struct stat st {};
  if (!where.empty() && ::stat(where.c_str(), &st) == 0) {
    char key[64];
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
      std::snprintf(key, sizeof key, "device %u:%u", major(st.st_rdev), minor(st.st_rdev));
    else
      std::snprintf(key, sizeof key, "file %llu:%llu", static_cast<unsigned long long>(st.st_dev),
                    static_cast<unsigned long long>(st.st_ino));
    return key;
  }
  return "at " + where;
}

namespace {

sockaddr_un lockAddress(const std::string& name, socklen_t* length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: abstract
  *length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

// The process that listens on the address, 0 when none could be asked.
pid_t holderOf(const sockaddr_un& address, socklen_t length) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return 0;
  pid_t pid = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0) pid = cred.pid;
  }
  ::close(fd);
  return pid;
}

}  // namespace

std::unique_ptr<AdapterLock> AdapterLock::acquire(const HidDeviceInfo& device, uint32_t* error) {
  uint32_t dummy = 0;
  if (!error) error = &dummy;
  socklen_t length = 0;
  const sockaddr_un address = lockAddress(nameOf(device), &length);
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = errorFromErrno(errno);
      return nullptr;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
      if (::listen(fd, SOMAXCONN) != 0) {
        *error = errorFromErrno(errno);
        ::close(fd);
        return nullptr;
      }
      *error = 0;
      return std::unique_ptr<AdapterLock>(new AdapterLock(fd));
    }
    const int e = errno;
    ::close(fd);
    if (e != EADDRINUSE) {
      *error = errorFromErrno(e);
      return nullptr;
    }
    const pid_t holder = holderOf(address, length);
    if (holder == ::getpid()) {
      *error = 0;
      return std::unique_ptr<AdapterLock>(new AdapterLock(-1));
    }
    if (holder != 0) {
      *error = kErrorBusy;
      return nullptr;
    }
    // Bound but not yet listening, or its holder just let go: ask again.
    ::usleep(1000);
  }
  *error = kErrorBusy;
  return nullptr;
}

}  // namespace tolvar
