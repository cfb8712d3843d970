// ELF32 executables for ARM as code files: the bytes that a loader puts into
// memory, laid out at their load addresses.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "programmer/shell/srecord.h"

namespace tolvar::programmer {

struct ElfImage {
  // Image offsets 0 .. min(length, keepLimit) - 1; bytes nothing wrote are 0xFF.
  std::vector<uint8_t> data;
  // The highest end of the loaded bytes; may lie beyond keepLimit.
  uint64_t length = 0;
  // The lowest load address of a loaded byte; none when nothing is loaded.
  std::optional<uint64_t> lowest;
  // Set when the file breaks the format or is not for ARM (offset and
  // what); data is then empty.
  std::optional<FormatBreak> broken;
};

// True when the bytes start with the ELF magic number.
bool looksLikeElf(std::span<const uint8_t> bytes);

// Reads a 32-bit little-endian ELF file for ARM (EM_ARM); any other class,
// byte order or machine is refused at the header field that says so. With
// section headers, each allocated section with contents (SHF_ALLOC, not
// SHT_NOBITS) goes to its load address: its address moved as the PT_LOAD
// segment that holds its bytes moves it (p_paddr - p_vaddr), so the image is
// the one `objcopy -O ihex` or `-O srec` writes and alignment padding
// between sections stays 0xFF. Without section headers, each PT_LOAD
// segment's file bytes go to its physical address. An upper address byte of
// 0x08 counts as 0x00. A header, table, section or segment that runs past the
// end of the file is reported with its offset. Only image bytes below
// keepLimit are kept.
ElfImage convertElf(std::span<const uint8_t> file, uint64_t keepLimit);

}  // namespace tolvar::programmer
