// Runs a fuzz target over every file below the folders named on the command
// line (and over a few generated inputs), so the targets are exercised in the
// normal test run without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(argv[i], ec)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(data.data(), data.size());
      ++runs;
      // Every truncation of the file too.
      for (size_t n = 0; n < data.size() && n < 4096; n += 1 + n / 16) {
        LLVMFuzzerTestOneInput(data.data(), n);
        ++runs;
      }
    }
  }
  std::mt19937 rng(12345);
  for (int k = 0; k < 2000; ++k) {
    std::vector<uint8_t> data(rng() % 1024);
    for (auto& b : data) b = uint8_t(rng());
    LLVMFuzzerTestOneInput(data.data(), data.size());
    ++runs;
  }
  std::printf("%zu inputs ran\n", runs);
  return 0;
}
