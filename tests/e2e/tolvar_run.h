// Runs the built tolvar command as users run it, with its standard output
// and standard error in files of the test's folder. In the sanitizer build a
// report of AddressSanitizer, LeakSanitizer or UndefinedBehaviorSanitizer in
// a child's standard error, or their own exit status (kSanitizerExitStatus,
// set by scripts/test.sh), fails the test that ran it, whatever status the
// test expected.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tolvar::test {

// The exit status the sanitizers end a program with (ASAN_OPTIONS,
// UBSAN_OPTIONS and LSAN_OPTIONS exitcode in scripts/test.sh): one that no
// program of ours uses.
inline constexpr int kSanitizerExitStatus = 86;

// Fails the current test when a child's standard error holds a sanitizer's
// report or it ended with their status.
inline void expectNoSanitizerReport(const std::string& program, int status, const std::string& err) {
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error: "}) {
    if (err.find(mark) != std::string::npos) {
      ADD_FAILURE() << program << " printed a sanitizer report:\n" << err;
      return;
    }
  }
  if (status == kSanitizerExitStatus) ADD_FAILURE() << program << " ended with the sanitizers' status:\n" << err;
}

struct Outcome {
  int status = -1;
  std::string out, err;
  // Whether the text stands on standard output or standard error.
  bool says(const std::string& text) const {
    return out.find(text) != std::string::npos || err.find(text) != std::string::npos;
  }
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Environment changes for the child: a value sets the variable, none unsets it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A built program started and not yet waited for; its output goes to files
// named after tag.
struct Running {
  pid_t pid = -1;
  std::filesystem::path out, err;
  std::string program;
};

// Starts the built program name (tolvar, brisa-sim) of the build's bin folder;
// its standard input is input when given (a terminal's side, a pipe), else ours.
inline Running startBuilt(const std::string& name, const std::filesystem::path& dir,
                          const std::vector<std::string>& args, const EnvChanges& env = {},
                          const std::string& tag = "", int input = -1) {
  Running run{-1, dir / ("stdout" + tag), dir / ("stderr" + tag), name};
  const std::string program = std::string(TOLVAR_BIN_DIR) + "/" + name;
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  run.pid = fork();
  if (run.pid == 0) {
    for (const auto& [name, value] : env) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    int o = open(run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input >= 0) dup2(input, 0);
    dup2(o, 1);
    dup2(e, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return run;
}

inline Running startTolvar(const std::filesystem::path& dir, const std::vector<std::string>& args,
                           const EnvChanges& env = {}, const std::string& tag = "", int input = -1) {
  return startBuilt("tolvar", dir, args, env, tag, input);
}

// Waits for it; status -1 when a signal ended it.
inline Outcome finishTolvar(const Running& run) {
  int status = 0;
  waitpid(run.pid, &status, 0);
  Outcome outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(run.out), slurp(run.err)};
  expectNoSanitizerReport(run.program, outcome.status, outcome.err);
  return outcome;
}

inline Outcome runBuilt(const std::string& name, const std::filesystem::path& dir, const std::vector<std::string>& args,
                        const EnvChanges& env = {}) {
  return finishTolvar(startBuilt(name, dir, args, env));
}

inline Outcome runTolvar(const std::filesystem::path& dir, const std::vector<std::string>& args,
                         const EnvChanges& env = {}) {
  return runBuilt("tolvar", dir, args, env);
}

}  // namespace tolvar::test
