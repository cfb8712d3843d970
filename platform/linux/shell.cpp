/*
 * Answers questions about the running program and its user, and does small jobs with folders and
 * the desktop. The path helpers build on the /proc/self/exe link and return an empty path when it
 * cannot be read. Opening a target is left to an external program, and its outcome is not reported
 * back.
 */
#include "platform/shell.h"

#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/errors.h"

extern char** environ;

namespace tolvar {

std::filesystem::path executablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink does not terminate the buffer, so the length comes from n.
  return std::filesystem::path(std::string(buf, size_t(n)));
}

std::filesystem::path executableDir() { return executablePath().parent_path(); }

std::string executableBaseName() { return executablePath().stem().string(); }

std::filesystem::path tempDir() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return t;
  std::error_code ec;
  if (std::filesystem::is_directory("/tmp", ec)) return "/tmp";
  return {};
}

namespace {

class XdgShell : public Shell {
 public:
  void open(const std::string& target) override {
    const char* opener = std::getenv("TOLVAR_OPENER");
    std::string program = opener && *opener ? opener : "xdg-open";
    // Run the opener detached (double fork) so the program never waits for it
    // and leaves no zombie behind. The target is one argument, never a shell line.
    pid_t pid = fork();
    if (pid == 0) {
      pid_t inner = fork();
      if (inner == 0) {
        char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
        execvp(argv[0], argv);
        // _exit, unlike exit, does not run the parent's exit handlers or flush its copied output
        // buffers a second time.
        _exit(127);
      }
      _exit(0);
    }
    // Waits only for the middle process, which exits right after its own fork.
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

}  // namespace

Shell& systemShell() {
  static XdgShell shell;
  return shell;
}

uint32_t createFolderWithParents(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return kOk;
  std::filesystem::create_directories(folder, ec);
  if (ec) return errorFromErrno(ec.value());
  return kOk;
}

// Acts only as root: gives a new file or folder the owner and group of the folder it lies in, so
// that what root makes in a user's folder belongs to that user.
void takeOwnerOfFolder(const std::filesystem::path& made) {
  if (::geteuid() != 0) return;
  struct stat folder;
  if (::stat(made.parent_path().c_str(), &folder) != 0) return;
  (void)::lchown(made.c_str(), folder.st_uid, folder.st_gid);
}

std::string accountName() {
  const passwd* me = ::getpwuid(::geteuid());
  return me && me->pw_name ? me->pw_name : "";
}

}  // namespace tolvar
