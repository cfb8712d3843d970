/*
 * Turns the project record into the trailer bytes of a project file and back, and tests whole
 * files. Writing takes the selected part into the record, draws new keys, lays the fields out in
 * order and fills in the checksum last. Reading starts at the end of the file, where length, type,
 * version and checksum sit at fixed distances, and parses the front fields once the three variable
 * lengths are known to fit. The field order is spelled out in writeTrailer, readTrailer and
 * trailerFits, so a layout change has to reach all three.
 */
#include "programmer/project/project_file.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/local_time.h"
#include "programmer/shell/code_buffer.h"
#include "programmer/shell/current_part.h"
#include "platform/local_time.h"

namespace tolvar::programmer {
namespace {

uint16_t sum16(std::span<const uint8_t> bytes) { return uint16_t(checksum(bytes)); }

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Writes big-endian numbers and byte runs into a fixed buffer.
struct Writer {
  // Nothing here checks bounds; writeTrailer compares the buffer with trailerSize() before it
  // creates a Writer.
  std::span<uint8_t> out;
  size_t at = 0;
  void u8(uint8_t v) { out[at++] = v; }
  void u16(uint16_t v) {
    u8(uint8_t(v >> 8));
    u8(uint8_t(v));
  }
  void u32(uint32_t v) {
    u16(uint16_t(v >> 16));
    u16(uint16_t(v));
  }
  void bytes(const uint8_t* p, size_t n) {
    std::memcpy(out.data() + at, p, n);
    at += n;
  }
};

// Reads big-endian numbers from a span; reading never passes its end (the
// caller has checked the lengths, this is the second line of defence).
struct Reader {
  std::span<const uint8_t> in;
  size_t at = 0;
  bool ok = true;
  const uint8_t* take(size_t n) {
    // Since at never passes the end, the subtraction cannot wrap, whereas at + n could for a huge
    // n. After one failure ok stays false, so later reads yield null or 0.
    if (!ok || n > in.size() - at) {
      ok = false;
      return nullptr;
    }
    const uint8_t* p = in.data() + at;
    at += n;
    return p;
  }
  uint8_t u8() {
    auto p = take(1);
    return p ? p[0] : 0;
  }
  uint16_t u16() {
    auto p = take(2);
    return p ? be16(p) : 0;
  }
  uint32_t u32() {
    auto p = take(4);
    return p ? be32(p) : 0;
  }
};

std::string nameToUtf8(const std::array<uint8_t, 260>& name, uint8_t length) {
  return ansiToUtf8(std::string_view(reinterpret_cast<const char*>(name.data()), length));
}

// The trailer of `length` bytes at the end of the file holds together: the
// three lengths add up to it, the option area holds the key fields and fits
// the record, and the code size stays inside the code image.
bool trailerFits(std::span<const uint8_t> file, size_t length) {
  if (length < kTrailerFixedBytes || length > file.size()) return false;
  const uint8_t* t = file.data() + file.size() - length;
  const size_t n1 = t[16];
  // Magic (16), name length (1) and name come first, then 16 bytes from the code size to the area
  // length. With an 8-byte name the area starts at 41 and its length byte is at 40.
  const size_t areaAt = 17 + n1 + 16;
  // The 24 bytes are 7 up to and including the second name's length, and 17 from atpgKey to the
  // trailer length. This test must precede the read of t[areaAt - 1].
  if (areaAt + 24 > length) return false;  // the fields after the area
  const size_t n2 = t[areaAt - 1];
  const size_t ispAt = areaAt + n2 + 7;
  if (ispAt + 17 > length) return false;
  const size_t n3 = t[ispAt - 1];
  if (n1 + n2 + n3 + kTrailerFixedBytes != length) return false;
  if (n2 < kMinOptionAreaLength || n2 > kProjectOptionAreaLength) return false;
  // The stored code size may be smaller than the image but not larger; checkProjectImage relies on
  // this when it takes the first n bytes of the file.
  return be32(t + 17 + n1) <= file.size() - length;
}

}  // namespace

// Assigns from the tag constructor because the default constructor calls reset() itself and would
// recurse without end. The off-line settings are cleared too, with the serial string set to
// spaces.
void ProjectFile::reset() {
  OfflineSettings cleared;
  *this = ProjectFile(ResetTag{});
  std::memcpy(magic.data(), kProjectMagic, 16);
  optionArea.fill(0xFF);
  spareByte2 = 0xFF;
  auxWord = 0x0100;
  formatVersion = kProjectFormatVersion;
  defaultsFlag = 1;
  recordType = 24;
  partIndex = 0xFFFF;
  keyByte = 5;
  optionAreaLength = kProjectOptionAreaLength;
  offlineSettings = cleared;
  offlineSettings.serialString.fill(' ');
}

// Overwrites just the first optionByteCount bytes of the option area; the bytes behind them keep
// what the record held before.
void ProjectFile::takeCurrentPart(const CurrentPart& part) {
  partIndex = part.partIndex;
  size_t k = std::min<size_t>(part.optionByteCount, optionArea.size());
  std::copy_n(part.optionBytes.begin(), k, optionArea.begin());
  codeSize = part.codeSize;
  codeChecksum = part.codeChecksum;
  defaultsFlag = part.defaultsFlag;
  spareWord1 = 0;
  spareWord2 = 0;
}

// Both refusals come before the record is touched, so a return of 0 leaves it unchanged. On
// success the record holds the new keys, time and checksum that went into the buffer.
uint16_t ProjectFile::writeTrailer(std::span<uint8_t> out, const CurrentPart& part, Clock& clock) {
  // Option bytes beyond offset 128 would run into the reserved block.
  if (part.optionByteCount > kReservedBlockOffset || optionAreaLength < kMinOptionAreaLength) return 0;
  if (out.size() != trailerSize()) return 0;
  takeCurrentPart(part);

  std::time_t now = clock.now();
  const std::tm local = localTime(now);
  saveTime = {uint8_t((local.tm_year + 1900 - 2000) & 0xFF), uint8_t(local.tm_mon + 1), uint8_t(local.tm_mday),
              uint8_t(local.tm_hour), uint8_t(local.tm_min), uint8_t(local.tm_sec)};

  // Both keys come from one generator seeded with the time in seconds, so the order of the two
  // draws decides which value each field gets.
  KeyRandom random{uint32_t(now)};
  uint32_t ticks = uint32_t(clock.tickMs());
  atpgKey = uint16_t(ticks * uint32_t(random.next()));
  trailerChecksum = 0;
  randomKey = ticks * uint32_t(random.next());
  trailerLength = uint16_t(out.size());
  formatVersion = kProjectFormatVersion;
  recordType = 24;

  Writer w{out};
  w.bytes(reinterpret_cast<const uint8_t*>(magic.data()), 16);
  w.u8(codeFileNameLength);
  w.bytes(codeFileName.data(), codeFileNameLength);
  w.u32(codeSize);
  w.u16(codeChecksum);
  w.u32(0);  // reservedLong
  w.u16(0);  // reservedShort
  w.u16(partIndex);
  w.u8(defaultsFlag);
  w.u8(optionAreaLength);
  // The area is written in pieces: the part's option bytes, the reserved block at 128 to 159, the
  // random key at 160 to 163 and the key byte at 164. The gaps keep the caller's fill.
  size_t area = w.at;
  w.bytes(optionArea.data(), part.optionByteCount);
  std::memcpy(out.data() + area + kReservedBlockOffset, reservedBlock.data(), reservedBlock.size());
  Writer key{out, area + kRandomKeyOffset};
  key.u32(randomKey);
  key.u8(keyByte);
  // Jumps to the end of the area whatever the pieces covered, so the following fields land where
  // the area length byte says.
  w.at = area + optionAreaLength;
  w.u8(spareByte1);
  w.u8(spareByte2);
  w.u16(0);  // spareWord1 (zero in either byte order)
  w.u16(0);  // spareWord2
  w.u8(ispCodeNameLength);
  w.bytes(ispCodeName.data(), ispCodeNameLength);
  w.u16(atpgKey);
  w.bytes(saveTime.data(), saveTime.size());
  w.u16(formatVersion);
  w.u16(auxWord);
  w.u8(recordType);
  w.u16(0);  // checksum, filled in below
  w.u16(trailerLength);

  // Summed while the checksum field is still zero but the length is already in place; both readers
  // reproduce exactly this state.
  trailerChecksum = sum16(out);
  out[out.size() - 4] = uint8_t(trailerChecksum >> 8);
  out[out.size() - 3] = uint8_t(trailerChecksum);
  return trailerLength;
}

// Fields are stored while the checks are still running, so a failed read can leave the record half
// filled. The caller resets it first and restores it on refusal, as loadProjectFile does.
TrailerResult ProjectFile::readTrailer(std::span<const uint8_t> file) {
  TrailerResult result;
  auto fail = [&](int id) {
    result.kind = TrailerResult::Failed;
    result.messageId = id;
    return result;
  };
  const size_t size = file.size();
  // The trailer must lie inside the file before anything of it is read.
  if (size < kTrailerFixedBytes) return fail(kMsgIncompatible);
  const uint8_t* end = file.data() + size;
  uint16_t length = be16(end - 2);
  if (length < kTrailerFixedBytes || length > size) return fail(kMsgIncompatible);
  std::span<const uint8_t> trailer = file.subspan(size - length);

  // These fields have fixed distances from the end, so they can be read before the variable
  // lengths at the front have been checked.
  formatVersion = be16(end - 9);
  auxWord = be16(end - 7);
  recordType = end[-5];
  trailerChecksum = be16(end - 4);
  trailerLength = length;
  std::memcpy(magic.data(), trailer.data(), 16);

  if (std::memcmp(magic.data(), kProjectMagic, 16) != 0) return fail(kMsgNotProject);
  if (recordType != 24 && recordType != 22) return fail(kMsgIncompatible);
  // Takes the two stored checksum bytes off again, because they were zero when the sum was made.
  // For a stored 0x1234 that is 0x12 + 0x34 = 0x46, modulo 65536.
  uint16_t sum = uint16_t(sum16(trailer) - end[-4] - end[-3]);
  if (sum != trailerChecksum) return fail(kMsgContentDiffers);
  if (formatVersion > kProjectFormatVersion) return fail(kMsgNewerEdition);

  // Must come before n1, n2 and n3 are read, since their positions depend on one another.
  if (!trailerFits(file, length)) return fail(kMsgIncompatible);
  const uint8_t n1 = trailer[16];
  const uint8_t n2 = trailer[17 + n1 + 15];
  const uint8_t n3 = trailer[17 + n1 + 16 + n2 + 6];
  const size_t codeLength = size - length;

  Reader r{trailer, 16};
  codeFileNameLength = r.u8();
  const uint8_t* name = r.take(n1);
  if (!name) return fail(kMsgIncompatible);
  std::copy_n(name, n1, codeFileName.begin());
  // A length byte reaches 255 at most, so the closing zero fits the 260-byte array.
  codeFileName[n1] = 0;
  codeSize = r.u32();
  codeChecksum = r.u16();
  reservedLong = r.u32();
  reservedShort = r.u16();
  partIndex = r.u16();
  defaultsFlag = r.u8();
  optionAreaLength = r.u8();
  const uint8_t* area = r.take(n2);
  if (!area) return fail(kMsgIncompatible);
  // trailerFits has ensured at least 165 area bytes, so the block and both key fields lie inside
  // what was taken.
  std::copy_n(area + kReservedBlockOffset, reservedBlock.size(), reservedBlock.begin());
  randomKey = be32(area + kRandomKeyOffset);
  keyByte = area[kKeyByteOffset];
  std::copy_n(area, n2, optionArea.begin());
  spareByte1 = r.u8();
  spareByte2 = r.u8();
  spareWord1 = r.u16();
  spareWord2 = r.u16();
  ispCodeNameLength = r.u8();
  const uint8_t* isp = r.take(n3);
  if (!isp) return fail(kMsgIncompatible);
  std::copy_n(isp, n3, ispCodeName.begin());
  ispCodeName[n3] = 0;
  atpgKey = r.u16();
  const uint8_t* time = r.take(6);
  if (!time) return fail(kMsgIncompatible);
  std::copy_n(time, 6, saveTime.begin());

  result.kind = formatVersion < kProjectFormatVersion ? TrailerResult::Older : TrailerResult::Ok;
  // The code length is what precedes the trailer, not the codeSize field, which may be smaller.
  result.codeLength = codeLength;
  return result;
}

int checkProjectImage(std::span<const uint8_t> file) {
  const size_t size = file.size();
  if (size < kTrailerFixedBytes) return 0;
  const uint8_t* end = file.data() + size;
  int type = end[-5];
  if (type != 22 && type != 24) return 0;
  uint16_t length = be16(end - 2);
  uint16_t stored = be16(end - 4);
  if (length < kTrailerFixedBytes || length > size) return 0;
  // Skips the checksum field by summing all but the last four bytes and then adding the two length
  // bytes: a 233-byte trailer sums 229 + 2.
  uint16_t sum = uint16_t(sum16(file.subspan(size - length, length - 4)) + end[-2] + end[-1]);
  if (sum != stored) return 0;
  if (!trailerFits(file, length)) return 0;
  const uint8_t* trailer = end - length;
  const size_t n1 = trailer[16];
  uint32_t n = be32(trailer + 17 + n1);
  uint16_t k = be16(trailer + 21 + n1);
  // Covers the stored code size, not the whole image, so image bytes beyond n do not affect the
  // result.
  if (sum16(file.first(n)) != k) return 0;
  return type;
}

// The cut to 255 is made after the conversion, because the one-byte length field counts ANSI
// bytes. Clearing the array first removes the tail of a longer earlier name.
void ProjectFile::setCodeFileName(std::string_view utf8Name) {
  std::string ansi = utf8ToAnsi(utf8Name);
  if (ansi.size() > 255) ansi.resize(255);
  codeFileName.fill(0);
  std::memcpy(codeFileName.data(), ansi.data(), ansi.size());
  codeFileNameLength = uint8_t(ansi.size());
}

std::string ProjectFile::codeFileNameUtf8() const { return nameToUtf8(codeFileName, codeFileNameLength); }
std::string ProjectFile::ispCodeNameUtf8() const { return nameToUtf8(ispCodeName, ispCodeNameLength); }

}  // namespace tolvar::programmer
