#include "platform/file_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/file_write.h"

namespace tolvar {

namespace fs = std::filesystem;

namespace {

// A journal: the magic line, the target's device, inode and new size and its
// path, the new content, and a hash of all of it, so that a journal cut
// short (its writer ended before the first in-place write) is told from a
// whole one.
constexpr char kMagic[] = "tolvar in-place write 1\n";
constexpr size_t kMagicSize = sizeof kMagic - 1;
constexpr size_t kHeaderSize = kMagicSize + 8 * 3 + 4;  // dev, ino, size, path length

uint64_t hashOf(const char* p, size_t n, uint64_t hash = 1469598103934665603ull) {
  for (size_t i = 0; i < n; ++i) hash = (hash ^ uint8_t(p[i])) * 1099511628211ull;
  return hash;
}

void putLe(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char(uint8_t(v >> (8 * i))));
}
uint64_t getLe(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t(uint8_t(p[i])) << (8 * i);
  return v;
}

uint32_t syncFolder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errorFromErrno(errno);
  uint32_t err = ::fsync(fd) == 0 ? kOk : errorFromErrno(errno);
  ::close(fd);
  return err;
}

// The key of a target: its absolute path, as the writer resolved it.
std::string keyOf(const fs::path& target) { return fs::absolute(target).lexically_normal().string(); }

}  // namespace

fs::path journalFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state && fs::path(state).is_absolute()) return fs::path(state) / "tolvar";
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".local" / "state" / "tolvar";
  return {};
}

fs::path journalPathOf(const fs::path& target) {
  const fs::path folder = journalFolder();
  if (folder.empty()) return {};
  const std::string key = keyOf(target);
  char name[64];
  std::snprintf(name, sizeof name, "in-place-%016llx.journal",
                static_cast<unsigned long long>(hashOf(key.data(), key.size())));
  return folder / name;
}

uint32_t writeJournal(const fs::path& journal, const fs::path& target, uint64_t device, uint64_t inode,
                      const char* data, size_t size, const JournalWrite& seam) {
  std::error_code ec;
  fs::create_directories(journal.parent_path(), ec);
  if (ec) return errorFromErrno(ec.value());
  const std::string key = keyOf(target);
  std::string bytes(kMagic, kMagicSize);
  putLe(bytes, device, 8);
  putLe(bytes, inode, 8);
  putLe(bytes, size, 8);
  putLe(bytes, key.size(), 4);
  bytes += key;
  bytes.append(data, size);
  putLe(bytes, hashOf(bytes.data(), bytes.size()), 8);
  int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errorFromErrno(errno);
  uint32_t err = seam(fd, bytes.data(), bytes.size());
  if (!err && ::fsync(fd) != 0) err = errorFromErrno(errno);
  if (::close(fd) != 0 && !err) err = errorFromErrno(errno);
  if (!err) err = syncFolder(journal.parent_path());
  if (err) ::unlink(journal.c_str());
  return err;
}

uint32_t removeJournal(const fs::path& journal) {
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT) return errorFromErrno(errno);
  return syncFolder(journal.parent_path());
}

uint32_t completeInterruptedWrite(const fs::path& target) {
  const fs::path journal = journalPathOf(target);
  struct stat js;
  if (journal.empty() || ::lstat(journal.c_str(), &js) != 0) return kOk;
  std::string bytes;
  // A journal that cannot be read whole, is cut short or is another
  // target's was never acted on: the target was not touched after it.
  if (readRegularFile(journal, size_t(1) << 32, &bytes) != kOk || bytes.size() < kHeaderSize + 8 ||
      bytes.compare(0, kMagicSize, kMagic) != 0 ||
      getLe(bytes.data() + bytes.size() - 8, 8) != hashOf(bytes.data(), bytes.size() - 8))
    return removeJournal(journal);
  const char* h = bytes.data() + kMagicSize;
  const uint64_t device = getLe(h, 8), inode = getLe(h + 8, 8), size = getLe(h + 16, 8);
  const size_t keyLength = size_t(getLe(h + 24, 4));
  const std::string key = keyOf(target);
  if (keyLength != key.size() || bytes.compare(kHeaderSize, keyLength, key) != 0 ||
      kHeaderSize + keyLength + size + 8 != bytes.size())
    return removeJournal(journal);
  int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? removeJournal(journal) : errorFromErrno(errno);
  struct stat st;
  uint32_t err = kOk;
  if (::fstat(fd, &st) != 0) {
    err = errorFromErrno(errno);
  } else if (!S_ISREG(st.st_mode) || uint64_t(st.st_dev) != device || uint64_t(st.st_ino) != inode) {
    ::close(fd);
    return removeJournal(journal);  // the file was replaced since: the journal is not its
  }
  const char* content = bytes.data() + kHeaderSize + keyLength;
  if (!err && ::lseek(fd, 0, SEEK_SET) != 0) err = errorFromErrno(errno);
  if (!err) err = writeAllBytes(fd, content, size_t(size));
  if (!err && ::ftruncate(fd, off_t(size)) != 0) err = errorFromErrno(errno);
  if (!err && ::fsync(fd) != 0) err = errorFromErrno(errno);
  if (::close(fd) != 0 && !err) err = errorFromErrno(errno);
  return err ? err : removeJournal(journal);
}

}  // namespace tolvar
