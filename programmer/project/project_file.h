// The project record: the in-memory form of a project file's trailer, and
// the byte format of that trailer (read, check and write).
//
// A project file is the code image followed by the trailer; the last two
// bytes hold the trailer's length. Numbers in the trailer are big-endian.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tolvar {
class Clock;
}

namespace tolvar::programmer {

struct CurrentPart;

// Off-line job settings; kept in the project record, never stored in a file.
struct OfflineSettings {
  uint8_t serialFlags = 0;  // bit 0: serial number enabled; bit 1: auto increment
  uint32_t serialAddress = 0;
  uint32_t serialNumber = 0;
  uint16_t maxCounter = 0;
  std::array<uint8_t, 12> serialString{};  // ANSI code page
};

inline constexpr char kProjectMagic[16] = {'z', 'e', 'n', 't', 'r', 'i', 'o', '.',
                                           ' ', 'Z', 'P', 'F', ' ', '3', '.', '0'};
inline constexpr uint16_t kProjectFormatVersion = 0x0302;
inline constexpr uint8_t kProjectOptionAreaLength = 176;
// Trailer bytes besides the two names and the option area.
inline constexpr uint16_t kTrailerFixedBytes = 57;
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

// What readTrailer found.
struct TrailerResult {
  enum Kind { Ok, Older, Failed } kind = Failed;
  int messageId = 0;       // for Failed: 2000..2003
  size_t codeLength = 0;   // for Ok / Older: bytes of the code image
  bool usable() const { return kind != Failed; }
};

struct ProjectFile {
  std::array<char, 16> magic{};
  uint8_t codeFileNameLength = 0;
  std::array<uint8_t, 260> codeFileName{};  // ANSI code page, zero after the name
  uint32_t codeSize = 0;
  uint16_t codeChecksum = 0;
  uint32_t reservedLong = 0;
  uint16_t reservedShort = 0;
  uint16_t partIndex = 0;
  uint8_t defaultsFlag = 0;
  uint8_t optionAreaLength = 0;
  std::array<uint8_t, 176> optionArea{};
  uint8_t spareByte1 = 0;
  uint8_t spareByte2 = 0;
  uint16_t spareWord1 = 0;
  uint16_t spareWord2 = 0;
  uint8_t ispCodeNameLength = 0;
  std::array<uint8_t, 260> ispCodeName{};  // ANSI code page, zero after the name
  OfflineSettings offlineSettings;
  uint16_t atpgKey = 0;
  std::array<uint8_t, 32> reservedBlock{};
  uint8_t keyByte = 0;
  uint32_t randomKey = 0;
  std::array<uint8_t, 6> saveTime{};  // year - 2000, month, day, hour, minute, second
  uint16_t formatVersion = 0;
  uint16_t auxWord = 0;
  uint8_t recordType = 0;
  uint16_t trailerChecksum = 0;
  uint16_t trailerLength = 0;

  ProjectFile() { reset(); }
  struct ResetTag {};
  explicit ProjectFile(ResetTag) {}
  // The defaults: every field zero, then the magic, 0xFF option area, ...
  void reset();

  // Copies part index, option bytes, code size and checksum and the defaults
  // flag from the selected part; zeroes the two spare words.
  void takeCurrentPart(const CurrentPart& part);

  // The trailer length a save writes: both names, the option area and 57.
  uint16_t trailerSize() const {
    return uint16_t(codeFileNameLength + optionAreaLength + ispCodeNameLength + kTrailerFixedBytes);
  }

  // Serialises the trailer into out (exactly trailerSize() bytes, filled with
  // 0xFF by the caller). Takes the part again, stamps the save time (local
  // time of the clock) and draws new keys. Returns the trailer length, or 0
  // when out has the wrong size or the part's option bytes do not fit.
  uint16_t writeTrailer(std::span<uint8_t> out, const CurrentPart& part, Clock& clock);

  // Checks and parses the trailer of a whole file. Resets nothing itself.
  // Every length is checked against the file: nothing outside it is read.
  TrailerResult readTrailer(std::span<const uint8_t> file);

  // The code file's name (UTF-8, without folder), stored in the ANSI code
  // page; a name longer than 255 bytes is cut to 255.
  void setCodeFileName(std::string_view utf8Name);
  std::string codeFileNameUtf8() const;
  std::string ispCodeNameUtf8() const;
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
