// The byte format of a project file's trailer (read, check and write); the
// record it fills is programmer/model/project_record.h.
//
// A project file is the code image followed by the trailer; the last two
// bytes hold the trailer's length. Numbers in the trailer are big-endian.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "programmer/model/project_record.h"

namespace tolvar::programmer {

inline constexpr char kProjectMagic[16] = {'z', 'e', 'n', 't', 'r', 'i', 'o', '.',
                                           ' ', 'Z', 'P', 'F', ' ', '3', '.', '0'};
inline constexpr uint16_t kProjectFormatVersion = 0x0302;
inline constexpr uint8_t kProjectOptionAreaLength = 176;
// Option-area offsets of the key fields.
inline constexpr size_t kReservedBlockOffset = 128;
inline constexpr size_t kRandomKeyOffset = 160;
inline constexpr size_t kKeyByteOffset = 164;
// The smallest option area that still holds the key fields.
inline constexpr uint8_t kMinOptionAreaLength = kKeyByteOffset + 1;

// Message ids of the parser's refusals.
enum ProjectMessage : int {
  kMsgNotProject = 2000,      // wrong magic
  kMsgContentDiffers = 2001,  // trailer checksum mismatch
  kMsgIncompatible = 2002,    // record type, or a trailer that does not fit the file
  kMsgNewerEdition = 2003,    // format version above ours
  kMsgOlderEdition = 2004,    // question: open an older file?
  kMsgTargetUnsupported = 2006,
};

// The quick integrity test of a whole file: the record type (22 or 24) when
// the trailer's type, checksum and the code checksum hold, else 0.
int checkProjectImage(std::span<const uint8_t> file);

// The C library's generator as the keys draw from it (0 to 32767).
class KeyRandom {
 public:
  explicit KeyRandom(uint32_t seed) : state_(seed) {}
  int next() {
    state_ = state_ * 214013u + 2531011u;
    return int((state_ >> 16) & 0x7FFF);
  }

 private:
  uint32_t state_;
};

}  // namespace tolvar::programmer
