// Intel HEX conversion: speed against `objcopy -I ihex -O binary` on the same
// 16 MiB HEX file in the same run (images compared byte for byte first), and
// peak heap use for a file at extended linear address 0xFFFF against a plain
// 64 KiB file.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "programmer/shell/code_file.h"
#include "programmer/shell/intel_hex.h"

// Every heap allocation of the process is counted, so the conversion's peak
// use can be read around one call.
namespace {
// Bytes now allocated and their highest level so far. They are atomic because any thread may
// allocate.
std::atomic<size_t> heapNow{0};
std::atomic<size_t> heapPeak{0};

// Counts the block's usable size, which can exceed n, because uncounted can ask for the same
// figure again without a stored header. A request for 0 bytes becomes 1, since malloc(0) may
// return null and would look like a failure.
void* counted(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  size_t now = heapNow += malloc_usable_size(p);
  size_t peak = heapPeak.load();
  // Raises the peak without a lock. A failed exchange reloads peak, so the loop ends once another
  // thread has stored a higher one: with now at 500 and peak at 400, a rival's 600 stops it.
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void uncounted(void* p) {
  if (!p) return;
  // The size must be read before free, after which the pointer may no longer be examined.
  heapNow -= malloc_usable_size(p);
  std::free(p);
}
}  // namespace

// These replacements work as a set: memory from either new must come back through uncounted, or
// heapNow would drift. The sized deletes are there because the compiler may call them instead of
// the plain ones.
void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace {

namespace fs = std::filesystem;
using tolvar::programmer::convertIntelHex;

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

// The folder is created at the first call and carries the process id, so parallel runs keep apart.
// main removes it at the end.
fs::path benchDir() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tolvar-intel-hex-bench-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Writes count, address, type and data as hex digits, then the byte that brings the sum of them
// all to 0 modulo 256. For type 4 with data FF FF the sum is 2 + 4 + 255 + 255 = 516, or 0x04 in a
// byte, so the checksum is FC and the line reads :02000004FFFFFC.
void appendRecord(std::string& out, uint8_t type, uint16_t address, const uint8_t* data, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  auto put = [&](uint8_t b) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  };
  uint8_t sum = uint8_t(count + (address >> 8) + (address & 0xFF) + type);
  out += ':';
  put(uint8_t(count));
  put(uint8_t(address >> 8));
  put(uint8_t(address));
  put(type);
  for (size_t i = 0; i < count; ++i) {
    put(data[i]);
    sum = uint8_t(sum + data[i]);
  }
  put(uint8_t(-sum));
  out += "\r\n";
}

// A HEX file of 16-byte data records from address `start` up, with an
// extended linear address record at every 64 KiB, until the text reaches
// textBytes. Answers the image the records carry.
std::vector<uint8_t> writeHexFile(const fs::path& path, uint32_t start, size_t textBytes, size_t maxImage) {
  std::vector<uint8_t> image;
  std::string text;
  // With SIZE_MAX for textBytes the unsigned sum wraps to 63, so little is reserved and the string
  // grows as needed.
  text.reserve(textBytes + 64);
  uint32_t seed = 12345;
  // No 16-bit upper half equals this value, so the first data record always gets an address record
  // before it, even at address 0.
  uint32_t upper = 0xFFFFFFFF;
  // Whichever limit is met first ends the file. A data record takes 45 characters for 16 bytes, so
  // 16 MiB of text carries about 5.7 MiB of image. From 0xFFFF0000 the 64 KiB image limit ends the
  // loop just as the address wraps to 0.
  for (uint32_t at = start; text.size() < textBytes && image.size() < maxImage; at += 16) {
    if (at >> 16 != upper) {
      upper = at >> 16;
      const uint8_t ela[2] = {uint8_t(upper >> 8), uint8_t(upper)};
      appendRecord(text, 4, 0, ela, 2);
    }
    uint8_t row[16];
    // The fixed seed gives the same bytes in every run, so two files with the same image size
    // carry the same image whatever their start address.
    for (auto& b : row) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    appendRecord(text, 0, uint16_t(at), row, 16);
    image.insert(image.end(), row, row + 16);
  }
  text += ":00000001FF\r\n";
  std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
  return image;
}

std::vector<uint8_t> readFile(const fs::path& path) {
  std::error_code ec;
  std::vector<uint8_t> bytes(size_t(fs::file_size(path, ec)));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  return bytes;
}

// The input and results shared by the two speed benchmarks. A non-empty error makes both skip, so
// no speed is reported for outputs that differ.
struct Speed {
  fs::path hex = benchDir() / "image16.hex";
  fs::path objcopyOut = benchDir() / "objcopy.bin";
  fs::path ourOut = benchDir() / "ours.bin";
  std::string error;
  // Per run, from the two benchmarks: wall-clock and processor seconds.
  double objcopySeconds = 0, objcopyCpu = 0;
  double oursSeconds = 0, oursCpu = 0;

  Speed() {
    // SIZE_MAX leaves the image unlimited; the text's size alone ends this file.
    writeHexFile(hex, 0, 16u << 20, SIZE_MAX);
    if (!runObjcopy()) {
      error = "objcopy failed";
      return;
    }
    if (!runOurs()) {
      error = "cannot write our image";
      return;
    }
    if (readFile(objcopyOut) != readFile(ourOut)) error = "the images differ";
  }
  // Runs objcopy without a shell; adds its processor time to *cpu.
  bool runObjcopy(double* cpu = nullptr) const {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // execlp returns only on failure. _exit then leaves the child without flushing the stream
      // buffers or running the exit handlers it copied from the parent, and 127 makes the parent
      // see a failed run.
      execlp("objcopy", "objcopy", "-I", "ihex", "-O", "binary", hex.c_str(), objcopyOut.c_str(), nullptr);
      _exit(127);
    }
    int status = 0;
    rusage ru{};
    // wait4 reports the resources of this one child, so earlier runs of objcopy don't add to its
    // processor time.
    if (wait4(pid, &status, 0, &ru) != pid) return false;
    if (cpu) *cpu += seconds(ru.ru_utime) + seconds(ru.ru_stime);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // The same work objcopy does: read the file, convert, write the image.
  bool runOurs() const {
    auto text = readFile(hex);
    // The limit of 4 GiB spans the whole 32-bit address range, so it cuts nothing off this image.
    auto image = convertIntelHex(text, uint64_t(1) << 32);
    std::ofstream out(ourOut, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data.data()), std::streamsize(image.data.size()));
    return bool(out);
  }
};

// A pointer instead of a function's static object lets main see whether a speed benchmark ran,
// without creating the files just to ask.
std::unique_ptr<struct Speed> speedRun;
Speed& speed() {
  if (!speedRun) speedRun = std::make_unique<Speed>();
  return *speedRun;
}

double secondsOf(const std::function<bool()>& run, benchmark::State& state) {
  auto t0 = std::chrono::steady_clock::now();
  if (!run()) state.SkipWithError("run failed");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Covers all threads of this process but not its children, which is why objcopy's time comes from
// wait4 instead.
double processCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_ObjcopyIhexToBinary(benchmark::State& state) {
  Speed& s = speed();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  double total = 0, cpu = 0;
  for (auto _ : state) total += secondsOf([&] { return s.runObjcopy(&cpu); }, state);
  s.objcopySeconds = total / double(state.iterations());
  s.objcopyCpu = cpu / double(state.iterations());
  state.counters["cpu_ms"] = s.objcopyCpu * 1e3;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(s.hex)));
}
BENCHMARK(BM_ObjcopyIhexToBinary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Uses the averages that BM_ObjcopyIhexToBinary stored, so it has to be registered after it. If a
// filter leaves that one out, objcopySeconds is 0 and the two ratios are omitted.
void BM_ConvertIntelHex16MiB(benchmark::State& state) {
  Speed& s = speed();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  double total = 0;
  const double cpu0 = processCpu();
  for (auto _ : state) total += secondsOf([&] { return s.runOurs(); }, state);
  s.oursSeconds = total / double(state.iterations());
  s.oursCpu = (processCpu() - cpu0) / double(state.iterations());
  state.counters["cpu_ms"] = s.oursCpu * 1e3;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(s.hex)));
  if (s.objcopySeconds > 0) {
    state.counters["time_vs_objcopy"] = s.oursSeconds / s.objcopySeconds;
    state.counters["cpu_vs_objcopy"] = s.oursCpu / s.objcopyCpu;
  }
}
BENCHMARK(BM_ConvertIntelHex16MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Peak heap of one conversion with the loader's limit of 64 KiB.
size_t peakConverting(const std::vector<uint8_t>& text) {
  size_t before = heapNow.load();
  // Lowering the peak to the present level makes the result the extra bytes of this call alone:
  // 300000 before and a peak of 500000 give 200000. The text was allocated earlier and doesn't
  // count; allocations by other threads meanwhile would.
  heapPeak.store(before);
  auto image = convertIntelHex(text, 0x10000);
  benchmark::DoNotOptimize(image.data.data());
  return heapPeak.load() - before;
}

// Two files with the same 64 KiB image and equally long text, one at address 0 and one at
// 0xFFFF0000, so a difference in peak can come only from the address.
struct Memory {
  std::vector<uint8_t> plain, far;
  size_t plainPeak = 0, farPeak = 0;
  Memory() {
    writeHexFile(benchDir() / "plain64k.hex", 0, SIZE_MAX, 0x10000);
    writeHexFile(benchDir() / "ela_ffff.hex", 0xFFFF0000u, SIZE_MAX, 0x10000);
    plain = readFile(benchDir() / "plain64k.hex");
    far = readFile(benchDir() / "ela_ffff.hex");
  }
};

std::unique_ptr<struct Memory> memoryRun;
Memory& memory() {
  if (!memoryRun) memoryRun = std::make_unique<Memory>();
  return *memoryRun;
}

void BM_PeakHeapPlain64KiB(benchmark::State& state) {
  Memory& m = memory();
  for (auto _ : state) m.plainPeak = peakConverting(m.plain);
  state.counters["peak_bytes"] = double(m.plainPeak);
}
BENCHMARK(BM_PeakHeapPlain64KiB)->Unit(benchmark::kMicrosecond);

// Runs after the plain case, whose peak it divides by. A ratio near 1 means that the high address
// costs no extra memory; filling from address 0 would need almost 4 GiB.
void BM_PeakHeapExtendedLinear0xFFFF(benchmark::State& state) {
  Memory& m = memory();
  for (auto _ : state) m.farPeak = peakConverting(m.far);
  state.counters["peak_bytes"] = double(m.farPeak);
  if (m.plainPeak) state.counters["peak_vs_plain"] = double(m.farPeak) / double(m.plainPeak);
}
BENCHMARK(BM_PeakHeapExtendedLinear0xFFFF)->Unit(benchmark::kMicrosecond);

// Peak heap of reading a file from the disk as Load File and tolvar do, with
// the loader's limit of 64 KiB: the 16 MiB file against the 64 KiB one. The
// text is read as a stream, so the two should need about the same.
size_t peakReading(const fs::path& path, size_t* kept) {
  size_t before = heapNow.load();
  heapPeak.store(before);
  auto code = tolvar::programmer::readCode(path.string(), std::nullopt, 0x10000);
  *kept = code.data.size();
  benchmark::DoNotOptimize(code.data.data());
  return heapPeak.load() - before;
}

// memory() is called for its side effect of writing plain64k.hex, and speed() for the large file.
void BM_PeakHeapReadingFromDisk(benchmark::State& state) {
  Memory& m = memory();
  const fs::path big = speed().hex;
  size_t plainPeak = 0, bigPeak = 0, plainKept = 0, bigKept = 0;
  for (auto _ : state) {
    plainPeak = peakReading(benchDir() / "plain64k.hex", &plainKept);
    bigPeak = peakReading(big, &bigKept);
  }
  (void)m;
  // The large file holds far more than 64 KiB, so a kept size of exactly 0x10000 shows that the
  // limit was applied. Otherwise the two peaks would not be for equal results.
  if (plainKept != 0x10000 || bigKept != 0x10000) return state.SkipWithError("the image is not 64 KiB");
  state.counters["peak_bytes_64KiB_file"] = double(plainPeak);
  state.counters["peak_bytes_16MiB_file"] = double(bigPeak);
  state.counters["peak_16MiB_vs_64KiB"] = double(bigPeak) / double(plainPeak);
}
BENCHMARK(BM_PeakHeapReadingFromDisk)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Tests the pointers directly, because calling speed() or memory() here would build their files
  // for benchmarks that a filter left out.
  if (speedRun && speedRun->objcopySeconds > 0 && speedRun->oursSeconds > 0)
    std::printf("16 MiB HEX file: ours %.1f ms (cpu %.1f), objcopy %.1f ms (cpu %.1f); ratio %.2f (cpu %.2f)\n",
                speedRun->oursSeconds * 1e3, speedRun->oursCpu * 1e3, speedRun->objcopySeconds * 1e3,
                speedRun->objcopyCpu * 1e3, speedRun->oursSeconds / speedRun->objcopySeconds,
                speedRun->oursCpu / speedRun->objcopyCpu);
  if (memoryRun && memoryRun->plainPeak && memoryRun->farPeak)
    std::printf("peak heap: ELA 0xFFFF %zu bytes, plain 64 KiB %zu bytes, ratio %.3f\n", memoryRun->farPeak,
                memoryRun->plainPeak, double(memoryRun->farPeak) / double(memoryRun->plainPeak));
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing at exit.
  fs::remove_all(benchDir(), ec);
  return 0;
}
