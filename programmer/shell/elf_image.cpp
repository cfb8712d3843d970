/*
 * Turns a 32-bit little-endian ARM ELF file into a flat memory image. convertElf checks the header
 * and both tables first, since later table reads rely on those bounds, then lays out the sections,
 * or the program segments when there are no sections. A section's address passes through
 * loadAddress, which moves it from its run address to where its bytes are stored; place then
 * copies the bytes and tracks the image's extent. A break in the format ends in the stop lambda,
 * which drops whatever was already placed.
 */
#include "programmer/shell/elf_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace tolvar::programmer {
namespace {

constexpr uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};

// The ELF32 header (Elf32_Ehdr).
constexpr size_t kClass = 4;
constexpr size_t kData = 5;
constexpr size_t kMachine = 18;
constexpr size_t kPhOff = 28;
constexpr size_t kShOff = 32;
constexpr size_t kPhEntSize = 42;
constexpr size_t kPhNum = 44;
constexpr size_t kShEntSize = 46;
constexpr size_t kShNum = 48;
constexpr size_t kHeaderSize = 52;

constexpr uint8_t kClass32 = 1;
constexpr uint8_t kClass64 = 2;
constexpr uint8_t kLittleEndian = 1;
constexpr uint8_t kBigEndian = 2;
constexpr uint32_t kMachineArm = 40;  // EM_ARM

// A program header (Elf32_Phdr).
constexpr size_t kPhType = 0;
constexpr size_t kPhOffset = 4;
constexpr size_t kPhVaddr = 8;
constexpr size_t kPhPaddr = 12;
constexpr size_t kPhFilesz = 16;
constexpr size_t kProgramHeaderSize = 32;
constexpr uint32_t kLoad = 1;  // PT_LOAD

// A section header (Elf32_Shdr).
constexpr size_t kShType = 4;
constexpr size_t kShFlags = 8;
constexpr size_t kShAddr = 12;
constexpr size_t kShOffset = 16;
constexpr size_t kShSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint32_t kNoBits = 8;     // SHT_NOBITS
constexpr uint32_t kAllocated = 2;  // SHF_ALLOC

// Little-endian reads without a bounds check: the caller must have made sure that at + 2 (at + 4
// for u32) lies within the file.
uint32_t u16(std::span<const uint8_t> b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }
uint32_t u32(std::span<const uint8_t> b, size_t at) { return u16(b, at) | u16(b, at + 2) << 16; }

// Where the bytes at a file offset are loaded: moved as the PT_LOAD segment
// that holds them moves its bytes; unmoved when none holds them.
uint64_t loadAddress(std::span<const uint8_t> file, uint64_t phoff, uint64_t phentsize, uint64_t phnum,
                     uint64_t offset, uint32_t address) {
  // The first matching segment wins. With offset 0x1000, p_vaddr 0x20000000 and p_paddr
  // 0x08004000, a section at offset 0x1100 and address 0x20000100 gives 0x08004100. The end is
  // exclusive, so a segment without file bytes holds nothing.
  for (uint64_t i = 0; i < phnum; ++i) {
    const size_t at = size_t(phoff + i * phentsize);
    if (u32(file, at + kPhType) != kLoad) continue;
    const uint64_t start = u32(file, at + kPhOffset), size = u32(file, at + kPhFilesz);
    if (offset >= start && offset < start + size)
      return uint32_t(address - u32(file, at + kPhVaddr) + u32(file, at + kPhPaddr));
  }
  return address;
}

}  // namespace

bool looksLikeElf(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), kMagic, 4) == 0;
}

ElfImage convertElf(std::span<const uint8_t> file, uint64_t keepLimit) {
  ElfImage out;
  auto stop = [&](uint64_t offset, std::string what) {
    out.data.clear();
    out.length = 0;
    out.lowest.reset();
    out.broken = FormatBreak{0, offset, std::move(what)};
    return out;
  };
  if (!looksLikeElf(file)) return stop(0, "no ELF magic number");
  if (file.size() < kHeaderSize) return stop(file.size(), "the ELF header is cut short");
  if (file[kClass] != kClass32)
    return stop(kClass, file[kClass] == kClass64 ? "a 64-bit ELF file (32-bit ARM expected)" : "unknown ELF class");
  // The byte order must be settled before the first multi-byte field is read, because u16 and u32
  // assume little-endian.
  if (file[kData] != kLittleEndian)
    return stop(kData, file[kData] == kBigEndian ? "a big-endian ELF file (little-endian ARM expected)"
                                                 : "unknown ELF byte order");
  if (const uint32_t machine = u16(file, kMachine); machine != kMachineArm) {
    char text[80];
    std::snprintf(text, sizeof text, "an ELF file for machine %u, not for ARM (%u)", unsigned(machine),
                  unsigned(kMachineArm));
    return stop(kMachine, text);
  }
  // Widened to 64 bits so that the sums below cannot wrap: offset 0xFFFFFFF0 plus a 0x20-byte
  // table gives 0x100000010 and fails the size check, where 32 bits would give 0x10.
  const uint64_t phoff = u32(file, kPhOff), phentsize = u16(file, kPhEntSize), phnum = u16(file, kPhNum);
  if (phnum > 0) {
    if (phentsize < kProgramHeaderSize) return stop(kPhEntSize, "program header entries too small");
    if (phoff + phentsize * phnum > file.size())
      return stop(kPhOff, "the program header table runs past the end of the file");
  }
  const uint64_t shoff = u32(file, kShOff), shentsize = u16(file, kShEntSize);
  uint64_t shnum = shoff ? u16(file, kShNum) : 0;
  if (shoff) {
    if (shentsize < kSectionHeaderSize) return stop(kShEntSize, "section header entries too small");
    // Room for one entry is checked first, because section 0 may have to be read for the count
    // before the whole table can be measured.
    if (shoff + shentsize > file.size()) return stop(kShOff, "the section header table runs past the end of the file");
    // More sections than the header's field holds: section 0 holds the number.
    if (shnum == 0) shnum = u32(file, size_t(shoff) + kShSize);
    if (shoff + shentsize * shnum > file.size())
      return stop(kShOff, "the section header table runs past the end of the file");
  }
  if (shnum == 0 && phnum == 0) return stop(kPhNum, "neither sections nor program headers (nothing to load)");

  out.data.reserve(size_t(std::min<uint64_t>(keepLimit, 0x10000)));
  // Lays size bytes from the file offset at the address.
  auto place = [&](uint64_t offset, uint64_t address, uint64_t size) {
    // An upper address byte of 0x08 counts as 0x00 (flash mapped at 0x08xxxxxx).
    if ((address >> 24) == 0x08) address &= 0x00FFFFFF;
    const uint64_t finish = address + size;
    out.length = std::max(out.length, finish);
    out.lowest = std::min(out.lowest.value_or(address), address);
    // Only the part below keepLimit is copied, while length and lowest cover the whole block. With
    // keepLimit 0x10000, 0x200 bytes at 0xFF00 make length 0x10100 but copy 0x100 bytes.
    const uint64_t keepStop = std::min(finish, keepLimit);
    if (keepStop > address) {
      if (out.data.size() < keepStop) out.data.resize(size_t(keepStop), 0xFF);
      std::copy_n(file.begin() + ptrdiff_t(offset), size_t(keepStop - address), out.data.begin() + ptrdiff_t(address));
    }
  };

  // Sections win whenever there are any; the segments then serve only to move addresses.
  if (shnum > 0) {
    for (uint64_t i = 0; i < shnum; ++i) {
      const size_t at = size_t(shoff + i * shentsize);
      if (!(u32(file, at + kShFlags) & kAllocated) || u32(file, at + kShType) == kNoBits) continue;
      const uint64_t offset = u32(file, at + kShOffset), size = u32(file, at + kShSize);
      if (size == 0) continue;
      // Must come before place, which copies from the file without checking the range.
      if (offset + size > file.size()) return stop(at + kShOffset, "a section runs past the end of the file");
      place(offset, loadAddress(file, phoff, phentsize, phnum, offset, u32(file, at + kShAddr)), size);
    }
  } else {
    for (uint64_t i = 0; i < phnum; ++i) {
      const size_t at = size_t(phoff + i * phentsize);
      if (u32(file, at + kPhType) != kLoad) continue;
      const uint64_t offset = u32(file, at + kPhOffset), size = u32(file, at + kPhFilesz);
      if (size == 0) continue;
      if (offset + size > file.size()) return stop(at + kPhOffset, "a loadable segment runs past the end of the file");
      place(offset, u32(file, at + kPhPaddr), size);
    }
  }
  // Blocks past keepLimit raise length without growing data, so the gap is filled here: a lone
  // segment at 0x20000 with keepLimit 0x10000 leaves 0x10000 bytes of 0xFF.
  out.data.resize(size_t(std::min(out.length, keepLimit)), 0xFF);
  return out;
}

}  // namespace tolvar::programmer
