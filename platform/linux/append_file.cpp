/*
 * Keeps a descriptor open in append mode and adds text to a regular file a line at a time. The
 * object is built only once open has a valid descriptor on such a file, so the destructor closes
 * it without a check.
 */
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"

namespace tolvar {

AppendFile::~AppendFile() { ::close(fd_); }

std::unique_ptr<AppendFile> AppendFile::open(const std::filesystem::path& path, uint32_t* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    *error = errorFromErrno(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? kErrorAccessDenied : kErrorNotSupported;
    ::close(fd);
    return nullptr;
  }
  *error = 0;
  return std::unique_ptr<AppendFile>(new AppendFile(fd));
}

uint32_t AppendFile::appendLine(const std::string& text) {
  const std::string line = text + "\n";
  size_t done = 0;
  // One write may take fewer bytes than asked; the loop goes on from done until the newline is out
  // too.
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errorFromErrno(n < 0 ? errno : EIO);
    done += size_t(n);
  }
  return 0;
}

}  // namespace tolvar
