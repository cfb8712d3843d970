// The version note that our build puts into every ELF file it links (note
// name "Tolvar", type 1, four 16-bit parts), found by walking the file's
// section headers: only the ELF header, the section header table and the
// note sections are read, never the rest of the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/resources.h"

namespace tolvar {

// Reads n bytes at offset into buffer; false when the file has fewer.
using ReadAt = std::function<bool(uint64_t offset, void* buffer, size_t n)>;

// Walks a little-endian ELF file (32 or 64 bits) of fileSize bytes through
// readAt. 0 and *out set when our note is there; kErrorBadFormat for a file
// that is not such an ELF file or whose headers point outside it;
// kErrorResourceTypeNotFound when no note section holds ours. Reads at most
// the header, one section header table (at most 4 MiB) and each note
// section of at most 1 MiB; a longer note section is not ours and is skipped.
uint32_t findElfVersionNote(const ReadAt& readAt, uint64_t fileSize, Version* out);

}  // namespace tolvar
