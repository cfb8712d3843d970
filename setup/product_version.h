// The product version of an executable: from the version resource of a
// Windows (PE) file such as the IDE's UV4.exe, or from the version note that
// our build embeds in every ELF file it makes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/resources.h"

namespace tolvar::setup {

// Reads the product version from the bytes of a PE file: the fixed file
// information of its version resource. A pure function bounded by its input.
// Returns 0; 11 for a file that is no PE image or whose headers do not fit;
// 1813 when it has no version resource; 13 when the resource holds no valid
// root block.
uint32_t parsePeProductVersion(std::span<const uint8_t> bytes, Version* out);

// The product version of a file: path, or when relative is set, path below
// ownFolder (the setup's own folder). Returns 0, 2 for a missing file,
// 8 when it cannot be held in memory, or the reader's error.
uint32_t readProductVersion(const std::filesystem::path& path, bool relative, Version* out,
                            const std::filesystem::path& ownFolder = {});

}  // namespace tolvar::setup
