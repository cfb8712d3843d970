// What the simulator transport and a whole `tolvar program` cost against a
// bare socket client that sends the same frames, in the same run:
// - one 64 KiB block (a block request and 512 feature reports) through the
//   sim HID backend's device, and through a bare client: send a frame,
//   receive its reply, nothing else;
// - `tolvar program` of a 64 KiB image as a process, less the 500 ms that
//   the firmware check must wait, and a bare client, a process of its own as
//   tolvar is, that replays every frame tolvar sent (recorded by the
//   simulator) to a fresh simulator, waiting for each reply as tolvar does.
// At the end: the ratios, backend / bare and tolvar / bare.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/brisa_protocol.h"
#include "platform/clock.h"
#include "platform/hid_backend.h"
#include "platform/hid_sim_wire.h"
#include "sim/sim_server.h"
#include "tests/bench/bench_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace wire = tolvar::simwire;
using namespace brisa;

constexpr uint32_t kBlock = 64 * 1024;
constexpr double kMandatedWaitNs = 500e6;  // the firmware check's detect wait

fs::path scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tolvar-tb-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

struct Sim {
  sim::SimServer server;
  explicit Sim(const std::string& name, sim::Config config = {}) : server(config) {
    server.setLog([](const std::string&) {});
    if (server.start((scratch() / name).string()) != 0) std::abort();
  }
};

// A bare client: frames out, replies in, pushes skipped; one buffered recv
// per reply in the usual case.
class BareClient {
 public:
  explicit BareClient(const std::string& socket) {
    fd_ = wire::connectSocket(socket, nullptr);
    if (fd_ < 0) std::abort();
  }
  ~BareClient() { ::close(fd_); }
  // Sends one frame (length already filled in) and waits for its reply.
  bool roundTrip(const uint8_t* frame, size_t n) {
    if (::send(fd_, frame, n, MSG_NOSIGNAL) != ssize_t(n)) return false;
    for (;;) {
      while (in_.size() - at_ >= 5) {
        uint32_t len;
        std::memcpy(&len, in_.data() + at_, 4);
        if (in_.size() - at_ < 4 + size_t(len)) break;
        const uint8_t type = in_[at_ + 4];
        at_ += 4 + len;
        if (type >= 0x81 && type <= 0x8F) return true;
      }
      in_.erase(in_.begin(), in_.begin() + long(at_));
      at_ = 0;
      uint8_t buf[16384];
      const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got <= 0) return false;
      in_.insert(in_.end(), buf, buf + got);
    }
  }

 private:
  int fd_ = -1;
  std::vector<uint8_t> in_;
  size_t at_ = 0;
};

std::vector<uint8_t> block() {
  std::vector<uint8_t> v(kBlock);
  for (uint32_t i = 0; i < kBlock; ++i) v[i] = uint8_t(i * 13 + 5);
  return v;
}

// The block request (stored as sent: no erase or link needed) and the
// reports that carry the block, as feature reports of the given length.
std::vector<std::vector<uint8_t>> blockReports(uint16_t featureLength) {
  auto data = block();
  uint16_t sum = sum16(data.data(), kBlock);
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> request(featureLength, 0);
  request[1] = kRequestMarker;
  request[3] = kRequestKind;
  request[4] = kCmdOptions;
  request[5] = uint8_t(sum);
  request[6] = uint8_t(sum >> 8);
  std::memcpy(request.data() + kRequestLength, &kBlock, 4);
  out.push_back(request);
  for (uint32_t at = 0; at < kBlock; at += kBlockChunk) {
    std::vector<uint8_t> report(featureLength, 0);
    std::memcpy(report.data() + 1, data.data() + at, kBlockChunk);
    out.push_back(report);
  }
  return out;
}

double g_backendNs = 0, g_bareNs = 0, g_tolvarNs = 0, g_replayNs = 0;

double nsPerIteration(benchmark::State& state, std::chrono::steady_clock::duration total) {
  return state.iterations() ? double(std::chrono::duration_cast<std::chrono::nanoseconds>(total).count()) /
                                  double(state.iterations())
                            : 0;
}

void BM_Block64KiBSimBackend(benchmark::State& state) {
  static Sim sim("backend.sock");
  auto backend = tolvar::simHidBackend(sim.server.socketPath());
  auto list = backend->enumerate();
  if (list.empty()) return state.SkipWithError("no adapter");
  uint32_t error = 0;
  auto dev = backend->open(list[0].path, &error);
  if (!dev) return state.SkipWithError("open failed");
  const auto reports = blockReports(list[0].featureReportLength);
  std::vector<uint8_t> in(list[0].inputReportLength);
  tolvar::VirtualClock clock;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const auto& r : reports)
      if (dev->setFeature(r) != 0) return state.SkipWithError("report refused");
    while (dev->readInput(in, 0, clock) == 0) {
    }
  }
  g_backendNs = nsPerIteration(state, std::chrono::steady_clock::now() - start);
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
}

void BM_Block64KiBBareSocket(benchmark::State& state) {
  static Sim sim("bare.sock");
  auto list = tolvar::simHidBackend(sim.server.socketPath())->enumerate();
  if (list.empty()) return state.SkipWithError("no adapter");
  BareClient client(sim.server.socketPath());
  auto open = wire::Writer(wire::kOpen);
  open.str(list[0].path);
  if (!client.roundTrip(open.frame().data(), open.frame().size())) return state.SkipWithError("open failed");
  std::vector<std::vector<uint8_t>> frames;
  for (const auto& r : blockReports(list[0].featureReportLength)) {
    wire::Writer w(wire::kSetFeature);
    w.raw(r.data(), r.size());
    frames.push_back(w.frame());
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const auto& f : frames)
      if (!client.roundTrip(f.data(), f.size())) return state.SkipWithError("report refused");
  }
  g_bareNs = nsPerIteration(state, std::chrono::steady_clock::now() - start);
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
}

// Runs a program as a process of its own with the simulator's socket.
int runTolvar(const std::vector<std::string>& words, const std::string& socket) {
  return tolvar::bench::finishProgram(tolvar::bench::startProgram(words, socket, scratch()));
}

// Frames each client connection of one tolvar run sent, in order.
std::map<uint64_t, std::vector<std::vector<uint8_t>>> g_recorded;

void BM_TolvarProgram64KiB(benchmark::State& state) {
  const fs::path image = scratch() / "image.bin";
  {
    auto data = block();
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
  }
  const std::string tolvar = std::string(TOLVAR_BIN_DIR) + "/tolvar";
  std::mutex m;
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Sim sim("program-" + std::to_string(runs) + ".sock");
    std::map<uint64_t, std::vector<std::vector<uint8_t>>> recorded;
    sim.server.setTrace([&](uint64_t client, uint8_t type, const std::vector<uint8_t>& payload) {
      std::lock_guard<std::mutex> lock(m);
      wire::Writer w{wire::Type(type)};
      w.raw(payload.data(), payload.size());
      recorded[client].push_back(w.frame());
    });
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const int status = runTolvar({tolvar, "program", image.string(), "--part", "ZR32K1A"}, sim.server.socketPath());
    total += double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    ++runs;
    if (status != 0) return state.SkipWithError("tolvar program failed");
    std::lock_guard<std::mutex> lock(m);
    g_recorded = std::move(recorded);
  }
  g_tolvarNs = total / runs - kMandatedWaitNs;
}

// The recorded frames as a file: per connection a count and its frames.
void writeRecording(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  u32(uint32_t(g_recorded.size()));
  for (const auto& [client, frames] : g_recorded) {
    u32(uint32_t(frames.size()));
    for (const auto& f : frames) {
      u32(uint32_t(f.size()));
      out.write(reinterpret_cast<const char*>(f.data()), long(f.size()));
    }
  }
}

// The bare client as a process of its own, as tolvar is one: this program
// started with --replay FILE SOCKET sends the recorded frames and waits for
// each reply.
int replay(const char* file, const char* socket) {
  std::ifstream in(file, std::ios::binary);
  auto u32 = [&] {
    uint32_t v = 0;
    in.read(reinterpret_cast<char*>(&v), 4);
    return v;
  };
  for (uint32_t connections = u32(); connections > 0 && in; --connections) {
    BareClient c(socket);
    for (uint32_t frames = u32(); frames > 0 && in; --frames) {
      std::vector<uint8_t> f(u32());
      in.read(reinterpret_cast<char*>(f.data()), long(f.size()));
      if (!c.roundTrip(f.data(), f.size())) return 1;
    }
  }
  return in ? 0 : 1;
}

std::string g_self;

void BM_ReplayOfTolvarProgramBare(benchmark::State& state) {
  if (g_recorded.empty()) return state.SkipWithError("nothing recorded");
  const fs::path recording = scratch() / "frames.bin";
  writeRecording(recording);
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Sim sim("replay-" + std::to_string(runs) + ".sock");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const int status = runTolvar({g_self, "--replay", recording.string(), sim.server.socketPath()}, sim.server.socketPath());
    total += double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    ++runs;
    if (status != 0) return state.SkipWithError("replay broke off");
  }
  g_replayNs = total / runs;
}

BENCHMARK(BM_Block64KiBSimBackend)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Block64KiBBareSocket)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_TolvarProgram64KiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ReplayOfTolvarProgramBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--replay") == 0) return replay(argv[2], argv[3]);
  g_self = fs::canonical("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_backendNs > 0 && g_bareNs > 0)
    std::printf("64 KiB block: sim backend %.2f ms, bare socket %.2f ms, ratio %.2f\n", g_backendNs / 1e6,
                g_bareNs / 1e6, g_backendNs / g_bareNs);
  if (g_tolvarNs > 0 && g_replayNs > 0)
    std::printf("tolvar program 64 KiB less the 500 ms wait: %.2f ms, bare replay of its %zu connections %.2f ms, "
                "ratio %.2f\n",
                g_tolvarNs / 1e6, g_recorded.size(), g_replayNs / 1e6, g_tolvarNs / g_replayNs);
  fs::remove_all(scratch());
  return 0;
}
