/*
 * Gets the four-part product version out of an executable without loading it as a program.
 * readProductVersion() resolves and checks the path, sends files with the ELF mark to the note
 * reader and passes the bytes of others to parsePeProductVersion(). That function walks from the
 * DOS header over the PE headers and section table to the resource tree and the fixed version
 * block. Offsets come from the file itself, so each structure is checked against the input before
 * it is read, and one that does not fit ends in an error code.
 */
#include "setup/product_version.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/errors.h"
#include "platform/module.h"
#include "platform/shell.h"

namespace tolvar::setup {

namespace {

constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
// Executables larger than this are not read into memory.
constexpr std::uintmax_t kMaxFileBytes = 512u << 20;

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> b) : b_(b) {}
  // Compares len with what is left after off, so no sum can overflow: with 100 bytes, off 90 and
  // len 20, 20 <= 10 fails.
  bool has(uint64_t off, uint64_t len) const { return off <= b_.size() && len <= b_.size() - off; }
  // Little-endian whatever the host. There is no bounds check here; callers establish the range
  // first.
  uint16_t u16(uint64_t off) const { return uint16_t(b_[off] | b_[off + 1] << 8); }
  uint32_t u32(uint64_t off) const { return uint32_t(u16(off)) | uint32_t(u16(off + 2)) << 16; }

 private:
  std::span<const uint8_t> b_;
};

struct SectionMap {
  uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

// File offset of len bytes at an RVA, or false when they lie outside the
// raw data of one section.
bool rvaToOffset(const Reader& r, const std::vector<SectionMap>& sections, uint32_t rva, uint32_t len,
                 uint64_t* off) {
  for (const auto& s : sections) {
    // Either size may be the larger one, so the wider span decides which section owns the RVA.
    uint64_t span = std::max(s.virtualSize, s.rawSize);
    if (rva < s.virtualAddress || rva - s.virtualAddress >= span) continue;
    uint64_t delta = rva - s.virtualAddress;
    // Bytes beyond the raw data exist only in memory. With a section at 0x1000, raw size 0x200 and
    // virtual size 0x300, RVA 0x1250 is inside the span, but its delta 0x250 has no bytes in the
    // file.
    if (delta + len > s.rawSize) return false;
    *off = uint64_t(s.rawOffset) + delta;
    return r.has(*off, len);
  }
  return false;
}

// Finds an entry of a resource directory: by id, or the first one when id is 0.
// Returns its OffsetToData field.
bool findEntry(const Reader& r, uint64_t base, uint64_t dirSize, uint32_t dirOffset, uint32_t id, uint32_t* data) {
  // Offsets inside the tree count from the start of the resource directory, not from the file or
  // the image.
  uint64_t dir = base + dirOffset;
  if (uint64_t(dirOffset) + 16 > dirSize || !r.has(dir, 16)) return false;
  // Named entries and id entries follow each other in one table, so both counts together give its
  // length.
  uint32_t count = uint32_t(r.u16(dir + 12)) + r.u16(dir + 14);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t e = dir + 16 + uint64_t(i) * 8;
    if (e + 8 > base + dirSize || !r.has(e, 8)) return false;
    uint32_t name = r.u32(e);
    // The high bit marks an entry named by a string, which can match no id; id 0 takes either
    // kind.
    if (id == 0 || (!(name & 0x80000000u) && (name & 0xFFFF) == id)) {
      *data = r.u32(e + 4);
      return true;
    }
  }
  return false;
}

}  // namespace

uint32_t parsePeProductVersion(std::span<const uint8_t> bytes, Version* out) {
  Reader r(bytes);
  if (!r.has(0, 0x40) || bytes[0] != 'M' || bytes[1] != 'Z') return kErrorBadFormat;
  uint64_t pe = r.u32(0x3C);
  if (!r.has(pe, 24) || r.u32(pe) != 0x00004550) return kErrorBadFormat;
  uint32_t sectionCount = r.u16(pe + 6);
  uint32_t optSize = r.u16(pe + 20);
  uint64_t opt = pe + 24;
  if (!r.has(opt, optSize) || optSize < 2) return kErrorBadFormat;
  uint16_t magic = r.u16(opt);
  uint64_t countAt, dirsAt;
  // The 64-bit form of the optional header has wider fields, which puts its directory table 16
  // bytes further on.
  if (magic == 0x10B) {
    countAt = 92;
    dirsAt = 96;
  } else if (magic == 0x20B) {
    countAt = 108;
    dirsAt = 112;
  } else {
    return kErrorBadFormat;
  }
  // The directory count is the last four bytes before the table, so this check covers reading it.
  if (optSize < dirsAt) return kErrorBadFormat;
  uint32_t dirCount = r.u32(opt + countAt);
  // The resource directory has index 2, so three entries of 8 bytes must be there.
  if (dirCount <= 2 || dirsAt + 3 * 8 > optSize) return kErrorResourceTypeNotFound;
  uint32_t rsrcRva = r.u32(opt + dirsAt + 16);
  uint32_t rsrcSize = r.u32(opt + dirsAt + 20);
  if (rsrcRva == 0 || rsrcSize < 16) return kErrorResourceTypeNotFound;

  std::vector<SectionMap> sections;
  uint64_t table = opt + optSize;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    uint64_t s = table + uint64_t(i) * 40;
    if (!r.has(s, 40)) return kErrorBadFormat;
    // The file stores the virtual size before the address, hence offset 12 before 8 to suit the
    // order of SectionMap.
    sections.push_back({r.u32(s + 12), r.u32(s + 8), r.u32(s + 16), r.u32(s + 20)});
  }
  uint64_t base;
  // The directory may claim more than the section holds; read within what is there.
  uint32_t usable = rsrcSize;
  while (usable >= 16 && !rvaToOffset(r, sections, rsrcRva, usable, &base)) usable /= 2;
  // Halving may stop below what is there: a claim of 0x400 with 0x300 present is read as 0x200.
  if (usable < 16 || !rvaToOffset(r, sections, rsrcRva, usable, &base)) return kErrorBadFormat;

  uint32_t entry;
  if (!findEntry(r, base, usable, 0, kRtVersion, &entry)) return kErrorResourceTypeNotFound;
  // The high bit means a further directory. The type and name levels need it set, and the language
  // level below needs it clear, since that one leads to the data.
  if (!(entry & 0x80000000u)) return kErrorResourceTypeNotFound;
  uint32_t nameEntry;
  // Id 1 is the usual one for the version resource; failing that, the first entry is taken.
  if (!findEntry(r, base, usable, entry & 0x7FFFFFFFu, 1, &nameEntry) &&
      !findEntry(r, base, usable, entry & 0x7FFFFFFFu, 0, &nameEntry))
    return kErrorResourceNameNotFound;
  if (!(nameEntry & 0x80000000u)) return kErrorResourceNameNotFound;
  uint32_t langEntry;
  if (!findEntry(r, base, usable, nameEntry & 0x7FFFFFFFu, 0, &langEntry)) return kErrorResourceNameNotFound;
  if (langEntry & 0x80000000u) return kErrorResourceNameNotFound;
  if (uint64_t(langEntry) + 16 > usable) return kErrorBadFormat;
  // Unlike the offsets of the tree, this is an RVA and needs the section table again.
  uint32_t dataRva = r.u32(base + langEntry);
  uint32_t dataSize = r.u32(base + langEntry + 4);

  // VS_VERSIONINFO: length, value length, type, "VS_VERSION_INFO", padding to
  // 32 bits, then the fixed file information (52 bytes).
  static const char kKey[] = "VS_VERSION_INFO";
  // 6 bytes of lengths and type and 16 two-byte characters with the terminator make 38, padded to
  // 40.
  constexpr uint32_t kFixedAt = 40, kFixedSize = 52;
  uint64_t data;
  if (dataSize < kFixedAt + kFixedSize || !rvaToOffset(r, sections, dataRva, kFixedAt + kFixedSize, &data))
    return kErrorInvalidData;
  if (r.u16(data + 2) < kFixedSize) return kErrorInvalidData;
  // sizeof counts the terminator, so a longer key that merely begins with this text is refused.
  for (size_t i = 0; i < sizeof kKey; ++i)
    if (r.u16(data + 6 + i * 2) != uint16_t(kKey[i])) return kErrorInvalidData;
  uint64_t fixed = data + kFixedAt;
  if (r.u32(fixed) != kFixedInfoSignature) return kErrorInvalidData;
  // The product version is at 16 and 20, after the file version. An ms of 0x00050002 gives the
  // parts 5 and 2.
  uint32_t ms = r.u32(fixed + 16), ls = r.u32(fixed + 20);
  *out = Version{{uint16_t(ms >> 16), uint16_t(ms & 0xFFFF), uint16_t(ls >> 16), uint16_t(ls & 0xFFFF)}};
  return kOk;
}

uint32_t readProductVersion(const std::filesystem::path& path, bool relative, Version* out,
                            const std::filesystem::path& ownFolder) {
  std::filesystem::path file = relative ? (ownFolder.empty() ? executableDir() : ownFolder) / path : path;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return kErrorFileNotFound;
  auto size = std::filesystem::file_size(file, ec);
  if (ec) return errorFromErrno(ec.value());
  if (size == 0) return kErrorBadFormat;
  if (size > kMaxFileBytes) return kErrorNotEnoughMemory;
  std::ifstream in(file, std::ios::binary);
  if (!in) return kErrorAccessDenied;
  char magic[4] = {};
  in.read(magic, 4);
  // A file shorter than four bytes fails the count and goes on to the PE parser, which refuses it.
  if (in.gcount() == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F')
    return readElfVersionNote(file, out);
  // The parser's offsets count from the first byte, so the four bytes already read are read again.
  in.seekg(0);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parsePeProductVersion(bytes, out);
}

}  // namespace tolvar::setup
