// tolvar setup install stopped by the system, not by a seam of our own:
// strace makes one write or one rename of the install fail with ENOSPC, or
// kills the program as it makes that call, one call after the other. Whatever
// was stopped, the next install ends in exactly the state of an undisturbed
// install, and uninstall then gives back the original bytes.
// tolvar-test-timeout: 900
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <vector>

#include "../unit/setup_fixtures.h"
#include "tolvar_run.h"

namespace tolvar::setup {
namespace {

// In the sanitizer build the run-time libraries make write calls of their
// own (UndefinedBehaviorSanitizer probes memory through a pipe), so a fault
// counted by call number lands there and breaks the run-time, not the
// program: there only renames are faulted.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerRuntime = true;
#elif defined(__has_feature)
constexpr bool kSanitizerRuntime = __has_feature(address_sanitizer);
#else
constexpr bool kSanitizerRuntime = false;
#endif

using namespace testing;

struct Traced {
  int status;      // exit status, or -1 when a signal ended the program
  bool killed;     // ended by SIGKILL
  bool injected;   // strace changed a call
  bool hung;       // still running after two minutes
  std::string output;
};

class SetupInterrupted : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("command -v strace >/dev/null"), 0) << "strace is missing (scripts/install-deps.sh installs it)";
    work = tempFolder("strace-work");
  }
  void TearDown() override { fs::remove_all(work); }

  test::EnvChanges env() const {
    return {{"TOLVAR_OPENER", "true"}, {"XDG_CONFIG_HOME", (work / "xdg").string()}};
  }

  test::Outcome setup(const std::string& verb, const MdkPrefix& mdk) {
    return test::runTolvar(work, {"setup", verb, "--mdk", mdk.mdk.string()}, env());
  }

  // tolvar setup install under strace, the n-th call of one of the calls
  // given (counted apart for each) failing with ENOSPC or killing the program.
  Traced tracedInstall(const MdkPrefix& mdk, const std::string& calls, int n, bool kill) {
    const fs::path log = work / "strace.log";
    std::string cmd = "env";
    for (const auto& [name, value] : env()) cmd += " " + name + "='" + *value + "'";
    // LeakSanitizer cannot check a traced program (it stops the program's
    // threads with ptrace itself), and a report is not symbolized in a child
    // that strace would trace too; the other checks stay on.
    const char* asan = std::getenv("ASAN_OPTIONS");
    cmd += " ASAN_OPTIONS='" + std::string(asan ? asan : "") + ":detect_leaks=0:symbolize=0'";
    cmd += " timeout 120 strace -f -qq -o '" + log.string() + "' -e trace=" + calls + " -e inject=" + calls + ":" +
           (kill ? "signal=KILL" : "error=ENOSPC") + ":when=" + std::to_string(n) + " '" + TOLVAR_BIN_DIR +
           "/tolvar' setup install --mdk '" + mdk.mdk.string() + "' >'" + (work / "traced.out").string() + "' 2>&1";
    const int st = std::system(cmd.c_str());
    Traced t;
    t.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // strace ends the way its program ended: a killed program kills it too
    // (a shell that waited for it says 128 + the signal).
    t.killed = (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) || t.status == 128 + SIGKILL;
    t.injected = test::slurp(log).find("(INJECTED)") != std::string::npos || t.killed;
    t.output = test::slurp(work / "traced.out");
    t.hung = t.status == 124;  // timeout's status
    return t;
  }

  fs::path work;
};

TEST_F(SetupInterrupted, AnInstallStoppedAtAnyWriteOrRenameIsRepairedByTheNextInstall) {
  MdkPrefix mdk("strace");
  const auto original = snapshot(mdk.root);
  ASSERT_EQ(setup("install", mdk).status, 0);
  const auto installed = snapshot(mdk.root);
  ASSERT_EQ(setup("uninstall", mdk).status, 0);
  ASSERT_EQ(snapshot(mdk.root), original);

  std::vector<std::string> faulted{"rename,renameat,renameat2"};
  if (!kSanitizerRuntime) faulted.push_back("write");
  int stopped = 0;
  for (const std::string& calls : faulted) {
    for (bool kill : {false, true}) {
      for (int n = 1;; ++n) {
        const std::string at = calls + (kill ? " killed at call " : " ENOSPC at call ") + std::to_string(n);
        ASSERT_LT(n, 200) << at << ": the injection never ran out";
        Traced t = tracedInstall(mdk, calls, n, kill);
        ASSERT_FALSE(t.hung) << at << "\n" << t.output;
        if (!t.injected) {
          // Past the last such call: the install ran undisturbed.
          EXPECT_EQ(t.status, 0) << at << "\n" << t.output;
          EXPECT_EQ(snapshot(mdk.root), installed) << at;
          ASSERT_GT(n, 1) << calls << ": an install makes no such call";
        } else {
          ++stopped;
          // A refused write ends the program with a status, never a crash.
          if (!kill) {
            EXPECT_NE(t.status, -1) << at << "\n" << t.output;
          }
          test::Outcome again = setup("install", mdk);
          EXPECT_EQ(again.status, 0) << at << "\n" << again.out << again.err;
          EXPECT_EQ(snapshot(mdk.root), installed) << at;
        }
        test::Outcome back = setup("uninstall", mdk);
        EXPECT_EQ(back.status, 0) << at << "\n" << back.out << back.err;
        EXPECT_EQ(snapshot(mdk.root), original) << at;
        if (!t.injected || HasFatalFailure()) break;
      }
    }
  }
  EXPECT_GE(stopped, int(faulted.size()) * 6);
}

}  // namespace
}  // namespace tolvar::setup
