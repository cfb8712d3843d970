// One 64 KiB block streamed through the driver library and brisa-sim (block
// request with ICE_Write, 512 feature reports through the library's device,
// status report), against a bare loop that sends the same request and 512
// feature reports over the same socket transport without the library. At the
// end: the library's overhead ratio and reports per second of each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "protocol/brisa_protocol.h"
#include "driver/m0plus_brisa.h"
#include "platform/clock.h"
#include "platform/hid_backend.h"
#include "platform/module.h"
#include "sim/sim_server.h"

namespace {

using namespace brisa;
constexpr uint32_t kBlock = 64 * 1024;
constexpr uint32_t kReports = kBlock / kBlockChunk;  // 512

// The bytes repeat every 256 positions, since 13 is odd and so i * 13 + 5 takes each byte value
// once per cycle: 5, 18, 31 and so on.
std::vector<uint8_t> block() {
  std::vector<uint8_t> v(kBlock);
  for (uint32_t i = 0; i < kBlock; ++i) v[i] = uint8_t(i * 13 + 5);
  return v;
}

// Runs the simulator inside the benchmark process on a socket named after the process id, so
// parallel runs don't share one. A server that cannot listen aborts the program, because neither
// benchmark could measure anything without it.
struct Sim {
  sim::SimServer server{sim::Config{}};
  Sim() {
    std::string path = (std::filesystem::temp_directory_path() / ("brisa-bench-" + std::to_string(getpid()) + ".sock")).string();
    if (server.start(path) != 0) std::abort();
    setenv("BRISA_SIM_SOCKET", path.c_str(), 1);
  }
};

// The server starts at the first call and is then shared. Each benchmark calls this before it
// looks for the adapter, since that is what sets BRISA_SIM_SOCKET.
Sim& simulator() {
  static Sim s;
  return s;
}

// Zero means that the benchmark has not completed a measurement; main then leaves out the
// comparison.
double g_libraryNsPerBlock = 0, g_bareNsPerBlock = 0;

// Called after the timed loop. The benchmark library may run a function several times with growing
// iteration counts to reach MinTime, so each call overwrites *nsPerBlock and the last run's figure
// stays. A block counts as kReports + 1 = 513 reports: the request and its 512 data reports.
void record(benchmark::State& state, double* nsPerBlock, std::chrono::nanoseconds total) {
  if (state.iterations() > 0) *nsPerBlock = double(total.count()) / double(state.iterations());
  state.counters["reports/s"] =
      benchmark::Counter(double(state.iterations()) * (kReports + 1), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
}

// Sends one block; the status code, or -1.
int streamThroughLibrary(uint8_t* ice, uint8_t* hid, int (*write)(), const std::vector<uint8_t>& data,
                         std::vector<uint8_t>& report, tolvar::Clock& clock) {
  uint16_t sum = sum16(data.data(), uint32_t(data.size()));
  // The whole 128-byte field is cleared first, so nothing but the checksum, low byte first, is
  // left in it from an earlier command.
  std::memset(ice + 0x0C, 0, 128);
  ice[0x0C] = uint8_t(sum);
  ice[0x0D] = uint8_t(sum >> 8);
  ice[0x00] = kCmdProgram;
  uint32_t address = 0, length = uint32_t(data.size());
  std::memcpy(ice + 0x04, &address, 4);
  std::memcpy(ice + 0x08, &length, 4);
  ice[0x4021B] = 0x21;
  if (write() != 0) return -1;
  tolvar::HidDevice* dev = tolvar::brisaOpenDevice(hid);
  // Each step copies a full kBlockChunk, so the data's size must be a multiple of it: 65536 bytes
  // in steps of 128 give 512 reports.
  for (uint32_t at = 0; at < length; at += kBlockChunk) {
    // Byte 0 stays 0 as the report ID; the data starts at byte 1.
    std::fill(report.begin(), report.end(), 0);
    std::memcpy(report.data() + 1, data.data() + at, kBlockChunk);
    if (dev->setFeature(report) != 0) return -1;
  }
  std::vector<uint8_t> in(hid[0x0D]);
  if (dev->readInput(in, 4000, clock) != 0) return -1;
  // The status code is in bytes 3 and 4, low byte first: 0x34 then 0x12 gives 0x1234.
  return in[3] | in[4] << 8;
}

void BM_Block64KiBThroughLibrary(benchmark::State& state) {
  simulator();
  uint32_t error = 0;
  auto module = tolvar::Module::load(std::string(TOLVAR_BIN_DIR) + "/" + tolvar::libraryFileName("M0Plus_Brisa"), &error);
  if (!module) return state.SkipWithError("driver library not loadable");
  auto connect = module->function<int (*)(int, int, int)>("ConnectHIDDevice");
  auto send = module->function<int (*)(int, int)>("ICE_Send_Command");
  auto write = module->function<int (*)()>("ICE_Write");
  auto disconnect = module->function<int (*)()>("DisconnectHIDDevice");
  auto* hid = static_cast<uint8_t*>(module->symbol("HidDevice"));
  auto* ice = static_cast<uint8_t*>(module->symbol("Ice"));
  if (connect(0, 0, 1) != 0) return state.SkipWithError("no adapter");
  auto& clock = tolvar::systemClock();
  // hid[0x0D] is used as the input report's length, and hid[0x0C] further down as the feature
  // report's.
  std::vector<uint8_t> in(hid[0x0D]);
  // Link start and erase run once, outside the timing. The input report after each is read here so
  // that it isn't taken for the first block's status.
  for (int cmd : {int(kCmdLinkStart), int(kCmdErase)}) {
    send(cmd, 1);
    tolvar::brisaOpenDevice(hid)->readInput(in, 4000, clock);
  }
  auto data = block();
  std::vector<uint8_t> report(hid[0x0C]);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (streamThroughLibrary(ice, hid, write, data, report, clock) != kStatusOk)
      return state.SkipWithError("block failed");
  }
  record(state, &g_libraryNsPerBlock, std::chrono::steady_clock::now() - start);
  disconnect();
}

// The request and its checksum are built once before the loop, while the library path computes the
// checksum and fills in its command for every block; that work is part of the measured overhead.
void BM_Block64KiBBareReports(benchmark::State& state) {
  simulator();
  auto& backend = tolvar::hidBackend();
  auto list = backend.enumerate();
  if (list.empty()) return state.SkipWithError("no adapter");
  uint32_t error = 0;
  auto dev = backend.open(list[0].path, &error);
  if (!dev) return state.SkipWithError("open failed");
  auto data = block();
  uint16_t sum = sum16(data.data(), kBlock);
  std::vector<uint8_t> request(list[0].featureReportLength, 0), report(list[0].featureReportLength, 0);
  request[1] = kRequestMarker;
  request[3] = kRequestKind;
  request[4] = kCmdOptions;  // stored as sent: no erase or link needed
  request[5] = uint8_t(sum);
  request[6] = uint8_t(sum >> 8);
  std::memcpy(request.data() + kRequestLength, &kBlock, 4);
  std::vector<uint8_t> in(list[0].inputReportLength);
  tolvar::VirtualClock clock;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (dev->setFeature(request) != 0) return state.SkipWithError("request refused");
    for (uint32_t at = 0; at < kBlock; at += kBlockChunk) {
      std::memcpy(report.data() + 1, data.data() + at, kBlockChunk);
      if (dev->setFeature(report) != 0) return state.SkipWithError("report refused");
    }
    // A timeout of 0 takes only the reports that are already there, without waiting for one.
    // Emptying the queue each round matters because the server disconnects a client with more than
    // kMaxQueued bytes unread.
    while (dev->readInput(in, 0, clock) == 0) {
    }
  }
  record(state, &g_bareNsPerBlock, std::chrono::steady_clock::now() - start);
}

// Real time is used because the server works on its own thread, which the calling thread's
// processor time would miss.
BENCHMARK(BM_Block64KiBThroughLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Block64KiBBareReports)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Both figures are needed: a filter or a failed benchmark can leave one at zero, and the ratio
  // divides by the bare one. 3.0 ms against 2.5 ms, for example, prints a ratio of 1.200.
  if (g_libraryNsPerBlock > 0 && g_bareNsPerBlock > 0) {
    std::printf("64 KiB block: library %.2f ms, bare reports %.2f ms, overhead ratio %.3f; "
                "%.0f vs %.0f reports/s\n",
                g_libraryNsPerBlock / 1e6, g_bareNsPerBlock / 1e6, g_libraryNsPerBlock / g_bareNsPerBlock,
                (kReports + 1) * 1e9 / g_libraryNsPerBlock, (kReports + 1) * 1e9 / g_bareNsPerBlock);
  }
  simulator().server.stop();
  return 0;
}
