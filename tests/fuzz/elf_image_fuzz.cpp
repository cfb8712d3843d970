// ELF32 reading over arbitrary bytes: it must stay inside its input, keep no
// more than the limit and describe its image consistently. The input is also
// placed behind a valid header with a program header table pointing into it,
// so random bytes reach the segment and section paths, not only the header
// checks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "programmer/shell/elf_image.h"

namespace {

void check(const uint8_t* data, size_t size, uint64_t limit) {
  auto image = tolvar::programmer::convertElf({data, size}, limit);
  if (image.data.size() > limit) std::abort();
  if (image.data.size() != (image.length < limit ? image.length : limit)) std::abort();
  if (image.broken && !image.data.empty()) std::abort();
  if (image.lowest && *image.lowest >= image.length) std::abort();
}

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// A little-endian ELF32 header for ARM whose program headers, or section
// headers too, are the input itself.
std::vector<uint8_t> behindHeader(const uint8_t* data, size_t size, bool sections) {
  std::vector<uint8_t> file(52, 0);
  std::memcpy(file.data(), "\x7F" "ELF", 4);
  file[4] = 1;
  file[5] = 1;
  file[6] = 1;
  put16(file, 18, 40);                   // e_machine: ARM
  put32(file, 28, 52);                   // e_phoff
  put16(file, 42, 32);                   // e_phentsize
  put16(file, 44, uint32_t(size / 32));  // e_phnum
  if (sections) {
    put32(file, 32, 52);                   // e_shoff
    put16(file, 46, 40);                   // e_shentsize
    put16(file, 48, uint32_t(size / 40));  // e_shnum
  }
  file.insert(file.end(), data, data + size);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint64_t limits[] = {0, 0x10, 0x8000, 0x10000, 0x20000};
  const uint64_t limit = size ? limits[data[0] % 5] : 0x10000;
  check(data, size, limit);
  for (bool sections : {false, true}) {
    const std::vector<uint8_t> file = behindHeader(data, size, sections);
    check(file.data(), file.size(), limit);
  }
  return 0;
}
