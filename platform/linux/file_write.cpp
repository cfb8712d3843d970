#include "platform/file_write.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/errors.h"
#include "platform/file_journal.h"

namespace tolvar {

namespace fs = std::filesystem;

namespace {

constexpr size_t kTempRandom = kTemporaryRandomLetters;  // the XXXXXX of mkstemp

// A file whose permissions let nobody write (0444), or not this user: it is
// refused, not replaced, as a read-only file is.
bool writeProtected(const fs::path& path, const struct stat& st) {
  if ((st.st_mode & 0222) == 0) return true;
  return ::geteuid() != 0 && ::access(path.c_str(), W_OK) != 0 && errno == EACCES;
}

std::mutex hookMutex;
FileFaultHook faultHook;

int injected(FileStep step, const fs::path& path) {
  FileFaultHook hook;
  {
    std::lock_guard<std::mutex> lock(hookMutex);
    hook = faultHook;
  }
  return hook ? hook(step, path) : 0;
}

// The process's file-creation mask, read without changing it.
mode_t currentUmask() {
  std::string status;
  if (readRegularFile("/proc/self/status", 1u << 16, &status) == kOk) {
    size_t at = status.find("\nUmask:");
    if (at != std::string::npos) return mode_t(std::strtoul(status.c_str() + at + 7, nullptr, 8));
  }
  return 022;
}

uint32_t kindError(mode_t mode) { return S_ISDIR(mode) ? kErrorAccessDenied : kErrorNotSupported; }

// Follows symbolic links to the file they end at (which may not exist yet).
uint32_t resolveLinks(fs::path path, fs::path* out) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *out = path;
      return kOk;
    }
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return errorFromErrno(ec.value());
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return errorFromErrno(ELOOP);
}

// Writes the data in two halves with the fault seam between them, so that a
// fault or a kill stands for a write that stopped part of the way.
uint32_t writeWithSeam(int fd, const fs::path& path, const char* p, size_t size) {
  size_t half = size / 2;
  if (uint32_t err = writeAllBytes(fd, p, half)) return err;
  if (int e = injected(FileStep::Write, path)) return errorFromErrno(e);
  return writeAllBytes(fd, p + half, size - half);
}

// The whole content into the existing file, for folders that take no new
// file, as safe as the atomic path: the room for the new content is taken
// first, then the content is kept in a journal (file_journal.h) before the
// first byte goes into the file, and the journal goes after the last one. A
// write that stops on the way leaves the journal, and the next write of the
// file carries it out. refusal: what the folder answered, which stands when
// there is no journal folder.
uint32_t writeInPlace(const fs::path& path, const char* data, size_t size, uint32_t refusal) {
  const fs::path journal = journalPathOf(path);
  if (journal.empty()) return refusal;
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errorFromErrno(errno);
  struct stat st;
  uint32_t err = kOk;
  if (::fstat(fd, &st) != 0) err = errorFromErrno(errno);
  else if (!S_ISREG(st.st_mode)) err = kindError(st.st_mode);
  if (!err) {
    // Blocks for the new size, the file's size and content unchanged; a file
    // system that cannot reserve them is written without.
    if (int e = injected(FileStep::Reserve, path)) err = errorFromErrno(e);
    else if (uintmax_t(size) > uintmax_t(st.st_size) && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size)) != 0 &&
             errno != EOPNOTSUPP && errno != ENOSYS)
      err = errorFromErrno(errno);
    if (err) (void)!::ftruncate(fd, st.st_size);  // gives back what was reserved beyond the end
  }
  if (!err)
    err = writeJournal(journal, path, uint64_t(st.st_dev), uint64_t(st.st_ino), data, size,
                       [&](int jfd, const char* bytes, size_t n) { return writeWithSeam(jfd, journal, bytes, n); });
  const bool journalled = !err;
  if (!err) err = writeWithSeam(fd, path, data, size);
  if (!err && ::ftruncate(fd, off_t(size)) != 0) err = errorFromErrno(errno);
  if (!err && ::fsync(fd) != 0) err = errorFromErrno(errno);
  if (::close(fd) != 0 && !err) err = errorFromErrno(errno);
  if (!err && journalled) err = removeJournal(journal);
  return err;
}

}  // namespace

uint32_t writeAllBytes(int fd, const char* p, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errorFromErrno(errno);
    }
    p += n;
    size -= size_t(n);
  }
  return kOk;
}

void setFileFaultHook(FileFaultHook hook) {
  std::lock_guard<std::mutex> lock(hookMutex);
  faultHook = std::move(hook);
}

std::string fileKindName(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "not a regular file";
}

namespace {

uint32_t replaceFile(const fs::path& requested, const void* data, size_t size, int mode) {
  fs::path path;
  if (uint32_t err = resolveLinks(requested, &path)) return err;
  struct stat old;
  const bool exists = ::stat(path.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) return kindError(old.st_mode);
  if (exists && writeProtected(path, old)) return kErrorAccessDenied;
  // An in-place write of this file that stopped on the way is finished first.
  if (exists)
    if (uint32_t err = completeInterruptedWrite(path)) return err;
  removeStaleTemporaries(path);

  const char* bytes = static_cast<const char*>(data);
  std::string pattern =
      (path.parent_path() / temporaryPrefixOf(path.filename().string())).string() + std::string(kTempRandom, 'X');
  int e = injected(FileStep::Create, path);
  int fd = e ? -1 : ::mkstemp(pattern.data());
  if (fd < 0) {
    if (!e) e = errno;
    if (exists && (e == EACCES || e == EPERM || e == EROFS)) return writeInPlace(path, bytes, size, errorFromErrno(e));
    return errorFromErrno(e);
  }
  // Held until the rename, so that no other writer takes this file for stale.
  ::flock(fd, LOCK_EX | LOCK_NB);
  auto fail = [&](uint32_t err) {
    ::close(fd);
    ::unlink(pattern.c_str());
    return err;
  };
  if (uint32_t err = writeWithSeam(fd, path, bytes, size)) return fail(err);
  // A replaced file keeps its owner (when we may give it) and permissions;
  // a new one gets those a newly created file gets.
  if (exists && ::geteuid() == 0) (void)::fchown(fd, old.st_uid, old.st_gid);
  ::fchmod(fd, mode >= 0 ? mode_t(mode) : exists ? old.st_mode & 07777 : 0666 & ~currentUmask());
  if (::fsync(fd) != 0) return fail(errorFromErrno(errno));
  e = injected(FileStep::Rename, path);
  if (e || ::rename(pattern.c_str(), path.c_str()) != 0) {
    if (!e) e = errno;
    fail(kOk);
    // A file mounted on its own cannot be renamed over.
    if (exists && (e == EBUSY || e == EXDEV)) return writeInPlace(path, bytes, size, errorFromErrno(e));
    return errorFromErrno(e);
  }
  ::close(fd);
  return kOk;
}

}  // namespace

uint32_t writeFileAtomically(const fs::path& path, const void* data, size_t size) {
  return replaceFile(path, data, size, -1);
}

uint32_t writeFileAtomically(const fs::path& path, const void* data, size_t size, unsigned mode) {
  return replaceFile(path, data, size, int(mode & 07777));
}

uint32_t readRegularFile(const fs::path& path, size_t maxBytes, std::string* out) {
  out->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    int e = errno;
    struct stat st;
    if (e == ENXIO && ::stat(path.c_str(), &st) == 0) return kindError(st.st_mode);
    return errorFromErrno(e);
  }
  struct stat st;
  uint32_t err = kOk;
  if (::fstat(fd, &st) != 0) err = errorFromErrno(errno);
  else if (!S_ISREG(st.st_mode)) err = kindError(st.st_mode);
  else if (uintmax_t(st.st_size) > maxBytes) err = kErrorNotEnoughMemory;
  char buf[65536];
  while (!err) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errorFromErrno(errno);
    } else if (n == 0) {
      break;
    } else if (out->size() + size_t(n) > maxBytes) {
      err = kErrorNotEnoughMemory;
    } else {
      out->append(buf, size_t(n));
    }
  }
  ::close(fd);
  if (err) out->clear();
  return err;
}

// A writer keeps its temporary locked until it has been renamed.
void removeStaleTemporaries(const fs::path& target) {
  std::error_code ec;
  const std::string name = target.filename().string();
  fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::string entry = e.path().filename().string();
    if (!isOurTemporaryOf(entry, name)) continue;
    int fd = ::open(e.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlink(e.path().c_str());
    ::close(fd);
  }
}

uint32_t removeFile(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? kOk : errorFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
  if (int e = injected(FileStep::Remove, path)) return errorFromErrno(e);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errorFromErrno(errno);
  return kOk;
}

}  // namespace tolvar
