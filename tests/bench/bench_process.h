// The benchmarks' way to run a program of the build as users run it: a
// process of its own, its output thrown away, with the simulators' sockets
// (and no other BRISA_ variable of the caller) and a private runtime folder.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace tolvar::bench {

// Starts words[0] with the rest as its arguments; -1 when it cannot start.
inline pid_t startProgram(const std::vector<std::string>& words, const std::string& sockets,
                          const std::filesystem::path& runtimeDir) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "BRISA_", 6) != 0) env.emplace_back(*e);
  env.push_back("BRISA_SIM_SOCKET=" + sockets);
  env.push_back("XDG_RUNTIME_DIR=" + runtimeDir.string());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Waits for it: its exit status, -1 when it did not start or a signal ended it.
inline int finishProgram(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tolvar::bench
