// Helpers of the fuzz targets: the input taken apart field by field, and a
// scratch folder of the process for the targets whose code reads files.
#pragma once
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tolvar::fuzz {

// A property of the code under test does not hold: says which, then ends
// the run so that the input is kept as a crash.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
}

// Takes fields off the front of the input; past its end every field is empty or 0.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  uint8_t byte() {
    if (!n_) return 0;
    --n_;
    return *p_++;
  }
  uint16_t u16() { return uint16_t(byte() | byte() << 8); }
  uint32_t u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }
  bool flag() { return byte() & 1; }
  // Up to the next byte '\n' (not included) or at most max bytes.
  std::string line(size_t max = 4096) {
    std::string s;
    while (n_ && s.size() < max) {
      const char c = char(byte());
      if (c == '\n') break;
      s.push_back(c);
    }
    return s;
  }
  // A string of a length the input chooses, at most max bytes.
  std::string text(size_t max) {
    size_t len = byte() % (max + 1);
    if (len > n_) len = n_;
    std::string s(reinterpret_cast<const char*>(p_), len);
    p_ += len;
    n_ -= len;
    return s;
  }
  std::string_view rest() {
    std::string_view v(reinterpret_cast<const char*>(p_), n_);
    p_ += n_;
    n_ = 0;
    return v;
  }
  size_t left() const { return n_; }

 private:
  const uint8_t* p_;
  size_t n_;
};

// A folder of this process, removed when it ends: in /dev/shm where there is
// one (the targets write files thousands of times a second), else in TMPDIR.
inline const std::filesystem::path& scratchFolder() {
  static const std::filesystem::path folder = [] {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::string pattern = (base / "tolvar-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    static const std::string made = pattern;
    std::atexit([] {
      std::error_code e;
      std::filesystem::remove_all(made, e);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tolvar::fuzz
