/*
 * Tells whether a Wine server is running for a prefix by looking for a lock held on the server's
 * lock file. The prefix's device and inode numbers name the server folder, serverParents lists the
 * folders that may contain it, and lockedByAnother probes the candidates in that order until one
 * is held.
 */
#include "platform/wine_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/file_write.h"
#include "platform/paths.h"

namespace tolvar {

namespace fs = std::filesystem;

namespace {

// Whether another process holds a lock on any part of the file.
bool lockedByAnother(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  // F_GETLK takes no lock: it reports one that would block this write lock, or sets l_type to
  // F_UNLCK. Locks of the calling process do not conflict, so they do not count.
  const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

// The folders that may hold the prefix's server folder.
std::vector<fs::path> serverParents(const fs::path& prefix) {
  std::vector<fs::path> parents;
  std::string tag;
  if (readRegularFile(prefix / "wineserver", 4096, &tag) == 0) {
    while (!tag.empty() && (tag.back() == '\n' || tag.back() == '\r' || tag.back() == '\0')) tag.pop_back();
    if (!tag.empty() && tag.find('/') == std::string::npos && tag != "." && tag != "..") {
      const std::string tmp = environmentVariable("TMPDIR");
      if (!tmp.empty()) parents.push_back(pathFromUtf8(tmp) / pathFromUtf8(tag));
      parents.push_back(fs::path("/tmp") / pathFromUtf8(tag));
    }
  }
  parents.push_back(fs::path("/tmp") / (".wine-" + std::to_string(::getuid())));
  return parents;
}

}  // namespace

WineServerState wineServerState(const fs::path& prefix) {
  WineServerState state;
  struct stat st {};
  if (::stat(prefix.c_str(), &st) != 0) return state;
  char name[64];
  // Both numbers are in hex without leading zeros: device 0x802 and inode 0x1a2b give
  // "server-802-1a2b".
  std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  for (const fs::path& parent : serverParents(prefix)) {
    const fs::path lock = parent / name / "lock";
    if (lockedByAnother(lock)) {
      state.running = true;
      state.lockFile = lock;
      return state;
    }
  }
  return state;
}

}  // namespace tolvar
