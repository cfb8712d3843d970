// What a line of adapters costs against one adapter, in the same run:
// `tolvar program IMAGE --all` as a process against 1, 2, 4 and 8 simulated
// adapters, each with its own target, programming a 32 KiB image (erase,
// program, read back, option bytes). At the end: each line's wall time as a
// ratio to that of one adapter (the goal: 8 within 1.3 of one); and for
// reference as many `tolvar program --probe SERIAL` processes at once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_server.h"
#include "tests/bench/bench_process.h"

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

// The serial number of adapter i of a line of n.
std::string serialOf(int n, int i) {
  char serial[32];
  std::snprintf(serial, sizeof serial, "B%02d%04d", n, i + 1);
  return serial;
}

// The line of adapters of one size.
struct Line {
  std::vector<std::unique_ptr<brisa::sim::SimServer>> sims;
  std::string sockets;
  explicit Line(int n) {
    for (int i = 0; i < n; ++i) {
      brisa::sim::Config config;
      const std::string serial = serialOf(n, i);
      config.serial = serial;
      sims.push_back(std::make_unique<brisa::sim::SimServer>(config));
      sims.back()->setLog([](const std::string&) {});
      const std::string socket = (scratch() / (serial + ".sock")).string();
      if (sims.back()->start(socket) != 0) std::abort();
      sockets += (sockets.empty() ? "" : ":") + socket;
    }
  }
};

pid_t startTolvar(const std::vector<std::string>& words, const std::string& sockets) {
  return tolvar::bench::startProgram(words, sockets, scratch());
}

std::map<int, double> g_ns;           // adapters -> wall time of one run of the line
std::map<int, double> g_processesNs;  // adapters -> wall time of as many tolvar processes at once

// Times each run of programs on a line of n adapters with new targets;
// start() starts the run's processes. The wall time of one run, or none
// when a process failed.
template <typename Start>
std::optional<double> timeRuns(benchmark::State& state, Start start) {
  const int n = int(state.range(0));
  Line line(n);
  double total = 0;
  for (auto _ : state) {
    for (auto& s : line.sims) s->change([](brisa::sim::Adapter& a) { a.insertTarget(); });
    const auto begin = std::chrono::steady_clock::now();
    bool failed = false;
    for (pid_t pid : start(n, line.sockets)) failed = tolvar::bench::finishProgram(pid) != 0 || failed;
    total += double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count());
    if (failed) return std::nullopt;
  }
  for (auto& s : line.sims) s->stop();
  return total / double(state.iterations());
}

const std::string& tolvar() {
  static const std::string path = std::string(TOLVAR_BIN_DIR) + "/tolvar";
  return path;
}

void BM_ProgramAll(benchmark::State& state) {
  const auto ns = timeRuns(state, [](int, const std::string& sockets) {
    return std::vector<pid_t>{startTolvar({tolvar(), "program", image().string(), "--part", "ZR32K1A", "--all"}, sockets)};
  });
  if (!ns) return state.SkipWithError("tolvar program --all failed");
  g_ns[int(state.range(0))] = *ns;
}

// The reference: one `tolvar program --probe SERIAL` process per adapter, all at once.
void BM_ProcessPerAdapter(benchmark::State& state) {
  const auto ns = timeRuns(state, [](int n, const std::string& sockets) {
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i)
      pids.push_back(startTolvar({tolvar(), "program", image().string(), "--part", "ZR32K1A", "--probe", serialOf(n, i)},
                                 sockets));
    return pids;
  });
  if (!ns) return state.SkipWithError("tolvar program --probe failed");
  g_processesNs[int(state.range(0))] = *ns;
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
