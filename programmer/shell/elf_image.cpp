#include "programmer/shell/elf_image.h"

#include <algorithm>
#include <cstring>

namespace tolvar::programmer {
namespace {

constexpr uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr size_t kHeaderSize = 52;         // Elf32_Ehdr
constexpr size_t kProgramHeaderSize = 32;  // Elf32_Phdr
constexpr uint32_t kLoad = 1;              // PT_LOAD

class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, bool bigEndian) : bytes_(bytes), big_(bigEndian) {}
  uint32_t u16(size_t at) const { return big_ ? bytes_[at] << 8 | bytes_[at + 1] : bytes_[at + 1] << 8 | bytes_[at]; }
  uint32_t u32(size_t at) const {
    return big_ ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at);
  }

 private:
  std::span<const uint8_t> bytes_;
  bool big_;
};

}  // namespace

bool looksLikeElf(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), kMagic, 4) == 0;
}

ElfImage convertElf(std::span<const uint8_t> file, uint64_t keepLimit) {
  ElfImage out;
  auto stop = [&](uint64_t offset, const char* what) {
    out.data.clear();
    out.length = 0;
    out.broken = FormatBreak{0, offset, what};
    return out;
  };
  if (!looksLikeElf(file)) return stop(0, "no ELF magic number");
  if (file.size() < kHeaderSize) return stop(file.size(), "the ELF header is cut short");
  if (file[4] != 1) return stop(4, file[4] == 2 ? "a 64-bit ELF file (32-bit expected)" : "unknown ELF class");
  if (file[5] != 1 && file[5] != 2) return stop(5, "unknown ELF byte order");
  const Reader r(file, file[5] == 2);
  const uint64_t phoff = r.u32(28);
  const uint64_t phentsize = r.u16(42);
  const uint64_t phnum = r.u16(44);
  if (phnum == 0) return stop(44, "no program headers (not an executable)");
  if (phentsize < kProgramHeaderSize) return stop(42, "program header entries too small");
  if (phoff + phentsize * phnum > file.size()) return stop(28, "the program header table runs past the end of the file");

  uint64_t highestEnd = 0;
  out.data.reserve(size_t(std::min<uint64_t>(keepLimit, 0x10000)));
  for (uint64_t i = 0; i < phnum; ++i) {
    const size_t at = size_t(phoff + i * phentsize);
    if (r.u32(at) != kLoad) continue;
    const uint64_t offset = r.u32(at + 4);
    uint32_t address = r.u32(at + 12);  // p_paddr
    const uint64_t size = r.u32(at + 16);  // p_filesz
    if (size == 0) continue;
    if (offset + size > file.size()) return stop(at + 4, "a loadable segment runs past the end of the file");
    // An upper address byte of 0x08 counts as 0x00 (flash mapped at 0x08xxxxxx).
    if ((address >> 24) == 0x08) address &= 0x00FFFFFF;
    const uint64_t begin = address, finish = begin + size;
    highestEnd = std::max(highestEnd, finish);
    const uint64_t keepStop = std::min(finish, keepLimit);
    if (keepStop > begin) {
      if (out.data.size() < keepStop) out.data.resize(size_t(keepStop), 0xFF);
      std::copy_n(file.begin() + ptrdiff_t(offset), size_t(keepStop - begin), out.data.begin() + ptrdiff_t(begin));
    }
  }
  out.length = highestEnd;
  out.data.resize(size_t(std::min(highestEnd, keepLimit)), 0xFF);
  return out;
}

}  // namespace tolvar::programmer
