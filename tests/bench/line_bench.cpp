// What a line of adapters costs against one adapter, in the same run:
// `tolvar program IMAGE --all` as a process against 1, 2, 4 and 8 simulated
// adapters, each with its own target, programming a 32 KiB image (erase,
// program, read back, option bytes). At the end: each line's wall time as a
// ratio to that of one adapter (the goal: 8 within 1.3 of one); and for
// reference as many `tolvar program --probe SERIAL` processes at once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kImage = 32 * 1024;
constexpr int kSizes[] = {1, 2, 4, 8};

fs::path scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tolvar-lb-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

fs::path image() {
  static const fs::path path = [] {
    fs::path p = scratch() / "image.bin";
    std::ofstream out(p, std::ios::binary);
    for (uint32_t i = 0; i < kImage; ++i) out.put(char(i * 7 + 3));
    return p;
  }();
  return path;
}

// The line of adapters of one size.
struct Line {
  std::vector<std::unique_ptr<brisa::sim::SimServer>> sims;
  std::string sockets;
  explicit Line(int n) {
    for (int i = 0; i < n; ++i) {
      brisa::sim::Config config;
      char serial[32];
      std::snprintf(serial, sizeof serial, "B%02d%04d", n, i + 1);
      config.serial = serial;
      sims.push_back(std::make_unique<brisa::sim::SimServer>(config));
      sims.back()->setLog([](const std::string&) {});
      const std::string socket = (scratch() / (std::string(serial) + ".sock")).string();
      if (sims.back()->start(socket) != 0) std::abort();
      sockets += (sockets.empty() ? "" : ":") + socket;
    }
  }
};

// Starts tolvar as a process of its own on the line's sockets.
pid_t startTolvar(const std::vector<std::string>& words, const std::string& sockets) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "BRISA_", 6) != 0) env.emplace_back(*e);
  env.push_back("BRISA_SIM_SOCKET=" + sockets);
  env.push_back("XDG_RUNTIME_DIR=" + scratch().string());
  env.push_back("TMPDIR=" + scratch().string());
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

int finish(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runTolvar(const std::vector<std::string>& words, const std::string& sockets) {
  return finish(startTolvar(words, sockets));
}

std::map<int, double> g_ns;           // adapters -> wall time of one run of the line
std::map<int, double> g_processesNs;  // adapters -> wall time of as many tolvar processes at once

void BM_ProgramAll(benchmark::State& state) {
  const int n = int(state.range(0));
  Line line(n);
  const std::string tolvar = std::string(TOLVAR_BIN_DIR) + "/tolvar";
  double total = 0;
  for (auto _ : state) {
    for (auto& s : line.sims) s->change([](brisa::sim::Adapter& a) { a.insertTarget(); });
    const auto start = std::chrono::steady_clock::now();
    const int status = runTolvar({tolvar, "program", image().string(), "--part", "ZR32K1A", "--all"}, line.sockets);
    total += double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    if (status != 0) return state.SkipWithError("tolvar program --all failed");
  }
  g_ns[n] = total / double(state.iterations());
  for (auto& s : line.sims) s->stop();
}

// The reference: one `tolvar program --probe SERIAL` process per adapter, all at once.
void BM_ProcessPerAdapter(benchmark::State& state) {
  const int n = int(state.range(0));
  Line line(n);
  const std::string tolvar = std::string(TOLVAR_BIN_DIR) + "/tolvar";
  double total = 0;
  for (auto _ : state) {
    for (auto& s : line.sims) s->change([](brisa::sim::Adapter& a) { a.insertTarget(); });
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
      char serial[32];
      std::snprintf(serial, sizeof serial, "B%02d%04d", n, i + 1);
      pids.push_back(startTolvar({tolvar, "program", image().string(), "--part", "ZR32K1A", "--probe", serial},
                                 line.sockets));
    }
    bool failed = false;
    for (pid_t pid : pids) failed = finish(pid) != 0 || failed;
    total += double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    if (failed) return state.SkipWithError("tolvar program --probe failed");
  }
  g_processesNs[n] = total / double(state.iterations());
  for (auto& s : line.sims) s->stop();
}

BENCHMARK(BM_ProcessPerAdapter)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ProgramAll)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ns.count(1)) {
    for (int n : kSizes)
      if (g_ns.count(n))
        std::printf("tolvar program --all, %d adapter%s: %.1f ms, ratio to one %.2f\n", n, n == 1 ? "" : "s",
                    g_ns[n] / 1e6, g_ns[n] / g_ns[1]);
  }
  if (g_processesNs.count(1) && g_processesNs.count(8))
    std::printf("reference, one tolvar process per adapter: 8 adapters %.1f ms, ratio to one %.2f\n",
                g_processesNs[8] / 1e6, g_processesNs[8] / g_processesNs[1]);
  fs::remove_all(scratch());
  return 0;
}
