// The project record: the in-memory form of a project file's trailer.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>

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

struct ProjectFile {
  std::array<char, 16> magic{};
  uint8_t codeFileNameLength = 0;
  std::array<uint8_t, 260> codeFileName{};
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
  std::array<uint8_t, 260> ispCodeName{};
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
};

}  // namespace tolvar::programmer
