/*
 * Starts a helper program, reads the first line of its output, and sees to its end. pid_ is above
 * 0 only while there is a child to wait for; ended and the destructor both rely on that. One
 * static slot names the helper for the signal handler, so it covers a single helper at a time.
 */
#include "platform/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "platform/errors.h"

namespace tolvar {

namespace {

// The helper to stop, and the file to remove, when a signal ends this process.
volatile sig_atomic_t signalledPid = 0;
char signalledFile[256];

// Restores the default action and raises the signal again, so that this process still ends by the
// signal it was sent.
void stopOnSignal(int sig) {
  if (signalledPid > 0) {
    kill(pid_t(signalledPid), SIGTERM);
    unlink(signalledFile);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

HelperProcess::~HelperProcess() {
  // Cleared before the wait: once the child is reaped, its id may go to another process, which the
  // handler would then stop.
  if (signalledPid == pid_) signalledPid = 0;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) ::close(output_);
}

std::unique_ptr<HelperProcess> HelperProcess::start(const std::string& program, const std::vector<std::string>& args,
                                                    uint32_t* error, bool keepOutput) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  // The pointers are taken once argv is complete, since its growth would move the strings.
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  // It ends with this process, whatever ends it (SIGKILL included): the
  // kernel sends it SIGTERM when the thread that started it is gone.
  const pid_t parent = getpid();
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Tells whether execv worked: success closes the write end through O_CLOEXEC and the parent
  // reads 0 bytes; failure sends errno, so the parent reads a whole int.
  int ready[2] = {-1, -1};
  int output[2] = {-1, -1};
  if (devNull < 0 || ::pipe2(ready, O_CLOEXEC) != 0 || (keepOutput && ::pipe2(output, O_CLOEXEC) != 0)) {
    *error = errorFromErrno(errno);
    // output is not in the list: its pipe2 is the last call tried, so here it was never made.
    for (int fd : {devNull, ready[0], ready[1]})
      if (fd >= 0) ::close(fd);
    return nullptr;
  }
  auto helper = std::unique_ptr<HelperProcess>(new HelperProcess);
  helper->pid_ = fork();
  if (helper->pid_ == 0) {
    ::close(ready[0]);
    // The getppid check catches a parent that ended before prctl took effect, for which no signal
    // would come.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(1);
    ::dup2(keepOutput ? output[1] : devNull, 1);
    execv(program.c_str(), raw.data());
    const int e = errno;
    (void)!::write(ready[1], &e, sizeof e);
    _exit(127);
  }
  // Saved at once, as the close calls below may change errno.
  const int forkErrno = errno;
  ::close(devNull);
  ::close(ready[1]);
  // With the parent's write end closed, reading gives end of file once no process holds the other.
  if (keepOutput) {
    ::close(output[1]);
    helper->output_ = output[0];
  }
  int execErrno = 0;
  const bool execFailed = helper->pid_ > 0 && ::read(ready[0], &execErrno, sizeof execErrno) == sizeof execErrno;
  ::close(ready[0]);
  if (helper->pid_ < 0 || execFailed) {
    *error = errorFromErrno(helper->pid_ < 0 ? forkErrno : execErrno);
    if (helper->pid_ > 0) waitpid(helper->pid_, nullptr, 0);
    helper->pid_ = -1;
    return nullptr;
  }
  *error = kOk;
  return helper;
}

bool HelperProcess::firstLine(std::string* line, uint32_t waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  std::string text;
  while (output_ >= 0) {
    const size_t end = text.find('\n');
    if (end != std::string::npos) {
      *line = text.substr(0, end > 0 && text[end - 1] == '\r' ? end - 1 : end);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{output_, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) < 0 && errno != EINTR) return false;
    // A timeout or an interrupted poll; the loop checks the deadline again.
    if (p.revents == 0) continue;
    // One byte at a time: what follows the first line stays in the pipe.
    char c = 0;
    const ssize_t n = ::read(output_, &c, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) return false;
    if (n == 1) text.push_back(c);
  }
  return false;
}

// A child ended by a signal gives -1. Once it has been reaped, further calls return true and leave
// exitStatus alone.
bool HelperProcess::ended(int* exitStatus) {
  if (pid_ <= 0) return true;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  if (signalledPid == pid_) signalledPid = 0;
  pid_ = -1;
  *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

void HelperProcess::stopOnSignals(const std::string& file) {
  // The name is in place before signalledPid is set, as the handler uses it only when that is
  // above 0.
  std::snprintf(signalledFile, sizeof signalledFile, "%s", file.c_str());
  signalledPid = pid_;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, stopOnSignal);
}

uint32_t processId() { return uint32_t(getpid()); }

}  // namespace tolvar
