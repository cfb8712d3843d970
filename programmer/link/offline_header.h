// The off-line header: the job description that Update Programmer stores in
// the adapter in front of the code (command 27). 69 + n bytes, n = the part's
// option-byte count; numbers little-endian; every byte not named is 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "programmer/model/project_record.h"
#include "programmer/shell/current_part.h"

namespace tolvar::programmer {

inline constexpr size_t kOfflineHeaderFixed = 69;

// Field offsets.
enum OfflineHeaderOffset : size_t {
  kOhChecksum = 0,       // 2: 16-bit sum of all other header bytes
  kOhLength = 2,         // 2: 69 + n
  kOhKind = 4,           // 1: always 1
  kOhPartIndex = 5,      // 2
  kOhDeviceWord = 7,     // 4
  kOhCodeLength = 19,    // 4
  kOhCodeChecksum = 23,  // 2
  kOhSerialFlags = 36,   // 1
  kOhSerialAddress = 37, // 4
  kOhSerialString = 41,  // 12
  kOhSerialNumber = 53,  // 4
  kOhMaxCounter = 61,    // 2
  kOhDeviceBytes = 65,   // 3
  kOhOptionCount = 68,
  kOhOptionBytes = 69,   // n
};

// The 16-bit byte sum.
uint16_t byteSum16(std::span<const uint8_t> bytes);

// Builds the header for the selected part, the settings and the code.
std::vector<uint8_t> buildOfflineHeader(const CurrentPart& part, const OfflineSettings& settings,
                                        std::span<const uint8_t> code);

// The settings before the dialog opens: flags, number and counter 0, the
// serial area at the top 16 bytes of the part, the string 12 blanks.
void resetOfflineSettings(OfflineSettings& settings, const CurrentPart& part);

// The highest start address of the serial area: capacity - 16 (0 for a part
// smaller than the area).
uint32_t highestSerialAddress(uint32_t capacity);

}  // namespace tolvar::programmer
