/*
 * Opens a path for reading and sorts it by what fstat says of the open descriptor, so kind and
 * size belong to the file that is later read, even if the path is replaced meanwhile.
 */
#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tolvar {

ReadableFile::ReadableFile(const std::string& path) {
  // A folder opens too, and is then told apart.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    // ENOTDIR counts as missing too: a part of the path before the last is no folder.
    kind_ = error_ == ENOENT || error_ == ENOTDIR ? Kind::Missing : Kind::Unreadable;
    return;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    error_ = errno;
    kind_ = Kind::Unreadable;
  } else if (S_ISDIR(st.st_mode)) {
    kind_ = Kind::Folder;
  } else if (S_ISFIFO(st.st_mode)) {
    kind_ = Kind::Pipe;
  } else if (S_ISSOCK(st.st_mode)) {
    kind_ = Kind::Socket;
  } else if (!S_ISREG(st.st_mode)) {
    kind_ = Kind::Device;
  } else {
    kind_ = Kind::Regular;
    size_ = uint64_t(st.st_size);
  }
}

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Gives the bytes read, which may be fewer than n, 0 at the end of the file and -1 on failure.
int64_t ReadableFile::readAt(uint64_t offset, void* buffer, size_t n) {
  if (fd_ < 0) return -1;
  for (;;) {
    const ssize_t got = ::pread(fd_, buffer, n, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? -1 : int64_t(got);
  }
}

}  // namespace tolvar
