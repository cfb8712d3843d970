/*
 * Finds the version note by going from the ELF header to the section header table and on to each
 * note section until one holds a match. Offsets and sizes come from the file, so they are bounded
 * in 64-bit arithmetic before use. Fields are read in the host's byte order, which therefore has
 * to be little-endian like the files.
 */
#include "platform/elf_version_note.h"

#include <cstring>
#include <vector>

#include "platform/errors.h"

namespace tolvar {

namespace {

constexpr uint32_t kShtNote = 7;
constexpr uint64_t kMaxSectionTable = 4u << 20;
constexpr uint64_t kMaxNoteSection = 1u << 20;

template <typename T>
T at(const uint8_t* p) {
  // Copied because p may be unaligned for T.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Walks the notes of one note section for ours.
bool scanNotes(const std::vector<uint8_t>& s, Version* out) {
  uint64_t off = 0;
  const uint64_t end = s.size();
  while (end - off >= 12) {
    const uint32_t namesz = at<uint32_t>(&s[off]), descsz = at<uint32_t>(&s[off + 4]), type = at<uint32_t>(&s[off + 8]);
    const uint64_t name = off + 12;
    // Name and descriptor are each padded to 4 bytes: our 7-byte name (NUL included) takes 8, so
    // its descriptor runs from off + 20 to off + 28.
    const uint64_t desc = name + ((uint64_t(namesz) + 3) & ~uint64_t(3));
    const uint64_t next = desc + ((uint64_t(descsz) + 3) & ~uint64_t(3));
    // Checked before name or descriptor is touched; it also keeps off within end, so end - off
    // cannot wrap.
    if (next > end) return false;
    if (namesz == 7 && type == 1 && descsz == 8 && std::memcmp(&s[name], "Tolvar", 7) == 0) {
      for (int i = 0; i < 4; ++i) out->part[i] = at<uint16_t>(&s[desc + 2 * uint64_t(i)]);
      return true;
    }
    off = next;
  }
  return false;
}

}  // namespace

uint32_t findElfVersionNote(const ReadAt& readAt, uint64_t fileSize, Version* out) {
  uint8_t h[64];
  if (fileSize < sizeof h || !readAt(0, h, sizeof h)) return kErrorBadFormat;
  if (std::memcmp(h, "\x7f" "ELF", 4) != 0 || h[5] != 1 || (h[4] != 1 && h[4] != 2)) return kErrorBadFormat;
  const bool is64 = h[4] == 2;
  const uint64_t shoff = is64 ? at<uint64_t>(h + 0x28) : at<uint32_t>(h + 0x20);
  const uint16_t shentsize = at<uint16_t>(h + (is64 ? 0x3A : 0x2E));
  const uint16_t shnum = at<uint16_t>(h + (is64 ? 0x3C : 0x30));
  if (shnum == 0) return kErrorResourceTypeNotFound;
  const uint64_t needed = is64 ? 0x28 : 0x18;  // up to and including sh_size
  const uint64_t tableSize = uint64_t(shnum) * shentsize;
  // Subtracting once shoff is known to lie in the file avoids the wrap that shoff + tableSize
  // could have.
  if (shentsize < needed || tableSize > kMaxSectionTable || shoff > fileSize || tableSize > fileSize - shoff)
    return kErrorBadFormat;
  std::vector<uint8_t> table(tableSize);
  if (!readAt(shoff, table.data(), table.size())) return kErrorBadFormat;
  std::vector<uint8_t> notes;
  for (uint32_t i = 0; i < shnum; ++i) {
    const uint8_t* sh = table.data() + uint64_t(i) * shentsize;
    if (at<uint32_t>(sh + 4) != kShtNote) continue;
    const uint64_t off = is64 ? at<uint64_t>(sh + 0x18) : at<uint32_t>(sh + 0x10);
    const uint64_t size = is64 ? at<uint64_t>(sh + 0x20) : at<uint32_t>(sh + 0x14);
    if (off > fileSize || size > fileSize - off || size > kMaxNoteSection) continue;
    notes.resize(size);
    if (!readAt(off, notes.data(), notes.size())) return kErrorBadFormat;
    if (scanNotes(notes, out)) return kOk;
  }
  return kErrorResourceTypeNotFound;
}

}  // namespace tolvar
