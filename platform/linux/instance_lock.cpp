/*
 * Lets one holder at a time own a name, through an exclusive flock on a file in the runtime or
 * temp folder. The lock lives as long as the InstanceLock's descriptor, so a leftover file blocks
 * nobody.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace tolvar {

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<InstanceLock> InstanceLock::acquire(const std::string& name, Result* result) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path folder = dir && *dir ? dir : std::filesystem::temp_directory_path();
  std::string file;
  // Keeps the name a single path component: "a/b c" becomes "a_b_c.lock".
  for (char c : name) file.push_back((c == '/' || c == ' ') ? '_' : c);
  std::filesystem::path path = folder / (file + ".lock");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (result) *result = Result::Failed;
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Read before close, which may change errno.
    bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    if (result) *result = busy ? Result::AlreadyRunning : Result::Failed;
    return nullptr;
  }
  if (result) *result = Result::Acquired;
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

}  // namespace tolvar
