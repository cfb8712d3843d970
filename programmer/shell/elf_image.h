// ELF32 executables as code files: the loadable segments laid out at their
// physical addresses.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "programmer/shell/srecord.h"

namespace tolvar::programmer {

struct ElfImage {
  // Image offsets 0 .. min(length, keepLimit) - 1; bytes no segment wrote are 0xFF.
  std::vector<uint8_t> data;
  // The highest end of a loadable segment's file bytes; may lie beyond keepLimit.
  uint64_t length = 0;
  // Set when the file breaks the format (offset and what); data is then empty.
  std::optional<FormatBreak> broken;
};

// True when the bytes start with the ELF magic number.
bool looksLikeElf(std::span<const uint8_t> bytes);

// Reads a 32-bit ELF file of either byte order: each PT_LOAD segment's file
// bytes (p_filesz) go to its physical address (p_paddr), an upper address
// byte of 0x08 counting as 0x00; segments without file bytes (.bss) add
// nothing. A header, program header table or segment that runs past the end
// of the file, or a 64-bit file, is reported with its offset. Only image
// bytes below keepLimit are kept.
ElfImage convertElf(std::span<const uint8_t> file, uint64_t keepLimit);

}  // namespace tolvar::programmer
