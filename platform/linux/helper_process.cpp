#include "platform/helper_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/errors.h"

namespace tolvar {

namespace {

// The helper to stop, and the file to remove, when a signal ends this process.
volatile sig_atomic_t signalledPid = 0;
char signalledFile[256];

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
  if (signalledPid == pid_) signalledPid = 0;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::unique_ptr<HelperProcess> HelperProcess::start(const std::string& program, const std::vector<std::string>& args,
                                                    uint32_t* error) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  // It ends with this process, whatever ends it (SIGKILL included): the
  // kernel sends it SIGTERM when the thread that started it is gone.
  const pid_t parent = getpid();
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int ready[2];
  if (devNull < 0 || ::pipe2(ready, O_CLOEXEC) != 0) {
    *error = errorFromErrno(errno);
    if (devNull >= 0) ::close(devNull);
    return nullptr;
  }
  auto helper = std::unique_ptr<HelperProcess>(new HelperProcess);
  helper->pid_ = fork();
  if (helper->pid_ == 0) {
    ::close(ready[0]);
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(1);
    ::dup2(devNull, 1);
    execv(program.c_str(), raw.data());
    const int e = errno;
    (void)!::write(ready[1], &e, sizeof e);
    _exit(127);
  }
  const int forkErrno = errno;
  ::close(devNull);
  ::close(ready[1]);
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
  std::snprintf(signalledFile, sizeof signalledFile, "%s", file.c_str());
  signalledPid = pid_;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, stopOnSignal);
}

uint32_t processId() { return uint32_t(getpid()); }

}  // namespace tolvar
