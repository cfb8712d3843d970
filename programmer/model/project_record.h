// The project record: the in-memory form of a project file's trailer, and
// the off-line job settings it carries. A model below the programmer's shell,
// link and project folders: the main window holds the record, the off-line
// operation fills its settings, and project/project_file.cpp reads and writes
// it in the file's byte format.
#pragma once
#include <array>
#include <cstddef>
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

// Trailer bytes besides the two names and the option area.
inline constexpr uint16_t kTrailerFixedBytes = 57;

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

}  // namespace tolvar::programmer
