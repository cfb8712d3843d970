// Runs the built tolvar command as users run it, with its standard output
// and standard error in files of the test's folder.
#pragma once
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
};

// Starts the built program name (tolvar, brisa-sim) of the build's bin folder.
inline Running startBuilt(const std::string& name, const std::filesystem::path& dir,
                          const std::vector<std::string>& args, const EnvChanges& env = {},
                          const std::string& tag = "") {
  Running run{-1, dir / ("stdout" + tag), dir / ("stderr" + tag)};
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
    dup2(o, 1);
    dup2(e, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return run;
}

inline Running startTolvar(const std::filesystem::path& dir, const std::vector<std::string>& args,
                           const EnvChanges& env = {}, const std::string& tag = "") {
  return startBuilt("tolvar", dir, args, env, tag);
}

// Waits for it; status -1 when a signal ended it.
inline Outcome finishTolvar(const Running& run) {
  int status = 0;
  waitpid(run.pid, &status, 0);
  return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(run.out), slurp(run.err)};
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
