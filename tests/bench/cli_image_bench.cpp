// tolvar image on a 64 KiB code image as ELF, S-record and Intel HEX, against
// `objcopy -O binary` on the same files in the same run. Both run as
// processes, as users run them; the images are compared byte for byte first.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

int run(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put(std::string& b, size_t at, uint32_t v, int n) {
  for (int k = 0; k < n; ++k) b[at + size_t(k)] = char(v >> (8 * k));
}

// The files: a 64 KiB image at 0x08000000 as a little-endian ELF32 with one
// loadable segment, and as S-record and Intel HEX made from it by objcopy.
struct Files {
  fs::path dir = fs::temp_directory_path() / ("tolvar-bench-" + std::to_string(getpid()));
  std::string image;
  Files() {
    fs::create_directories(dir);
    image.resize(0x10000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = char((i * 7 + i / 256) & 0xFF);
    // Header, one loadable segment, its bytes, then the section names and
    // the section headers (null, .text over the segment, .shstrtab), as a
    // linker writes them: objcopy reads sections.
    const std::string names("\0.text\0.shstrtab\0", 17);
    const uint32_t dataAt = 52 + 32, namesAt = dataAt + uint32_t(image.size());
    const uint32_t sectionsAt = (namesAt + uint32_t(names.size()) + 3) & ~3u;
    std::string elf(sectionsAt + 3 * 40, '\0');
    std::memcpy(elf.data(), "\x7F" "ELF\x01\x01\x01", 7);
    put(elf, 16, 2, 2);                       // ET_EXEC
    put(elf, 18, 40, 2);                      // EM_ARM
    put(elf, 20, 1, 4);
    put(elf, 28, 52, 4);                      // e_phoff
    put(elf, 32, sectionsAt, 4);              // e_shoff
    put(elf, 40, 52, 2);
    put(elf, 42, 32, 2);
    put(elf, 44, 1, 2);
    put(elf, 46, 40, 2);                      // e_shentsize
    put(elf, 48, 3, 2);                       // e_shnum
    put(elf, 50, 2, 2);                       // e_shstrndx
    put(elf, 52, 1, 4);                       // PT_LOAD
    put(elf, 56, dataAt, 4);                  // p_offset
    put(elf, 60, 0x08000000, 4);              // p_vaddr
    put(elf, 64, 0x08000000, 4);              // p_paddr
    put(elf, 68, uint32_t(image.size()), 4);  // p_filesz
    put(elf, 72, uint32_t(image.size()), 4);  // p_memsz
    put(elf, 76, 5, 4);
    elf.replace(dataAt, image.size(), image);
    elf.replace(namesAt, names.size(), names);
    const size_t text = sectionsAt + 40, strtab = sectionsAt + 80;
    put(elf, text + 0, 1, 4);                       // ".text"
    put(elf, text + 4, 1, 4);                       // SHT_PROGBITS
    put(elf, text + 8, 6, 4);                       // SHF_ALLOC | SHF_EXECINSTR
    put(elf, text + 12, 0x08000000, 4);
    put(elf, text + 16, dataAt, 4);
    put(elf, text + 20, uint32_t(image.size()), 4);
    put(elf, text + 32, 4, 4);
    put(elf, strtab + 0, 7, 4);                     // ".shstrtab"
    put(elf, strtab + 4, 3, 4);                     // SHT_STRTAB
    put(elf, strtab + 16, namesAt, 4);
    put(elf, strtab + 20, uint32_t(names.size()), 4);
    put(elf, strtab + 32, 1, 4);
    std::ofstream(dir / "app.elf", std::ios::binary) << elf;
    run({"objcopy", "-I", "elf32-little", "-O", "srec", "--srec-forceS3", (dir / "app.elf").string(),
         (dir / "app.s37").string()});
    run({"objcopy", "-I", "elf32-little", "-O", "ihex", (dir / "app.elf").string(), (dir / "app.hex").string()});
  }
  ~Files() { if (!std::getenv("TOLVAR_BENCH_KEEP")) fs::remove_all(dir); }
  std::string path(const char* name) const { return (dir / name).string(); }
};

Files& files() {
  static Files f;
  return f;
}

const char* const kInputs[] = {"app.elf", "app.s37", "app.hex"};
const char* const kObjcopyInput[] = {"elf32-little", "srec", "ihex"};

void BM_TolvarImage(benchmark::State& state) {
  const std::string in = files().path(kInputs[state.range(0)]), out = files().path("tolvar.bin");
  const std::vector<std::string> words{std::string(TOLVAR_BIN_DIR) + "/tolvar", "image", "-q", "-p", "ZR32K1A", "-o",
                                       out, in};
  if (run(words) != 0 || slurp(out) != files().image) {
    state.SkipWithError("tolvar image did not give the image");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run(words));
  state.SetLabel(kInputs[state.range(0)]);
}

void BM_Objcopy(benchmark::State& state) {
  const std::string in = files().path(kInputs[state.range(0)]), out = files().path("objcopy.bin");
  const std::vector<std::string> words{"objcopy", "-I", kObjcopyInput[state.range(0)], "-O", "binary", in, out};
  if (run(words) != 0 || slurp(out) != files().image) {
    state.SkipWithError("objcopy did not give the image");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run(words));
  state.SetLabel(kInputs[state.range(0)]);
}

}  // namespace

BENCHMARK(BM_TolvarImage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Objcopy)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
