// Writing a project file: the code image exactly as given, then the trailer
// of the project record. The file is written beside the target and renamed
// over it only when complete, so a failed save leaves the old file whole.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "programmer/project/project_file.h"

namespace tolvar {
class Clock;
}

namespace tolvar::programmer {

// The bytes of a whole project file; updates the record from the part and
// stamps time and keys into it. Empty when the trailer cannot be written.
std::vector<uint8_t> projectFileBytes(std::span<const uint8_t> code, ProjectFile& record, const CurrentPart& part,
                                      Clock& clock);

// Writes the project file; 0 or a system error code.
uint32_t writeProjectFile(const std::filesystem::path& path, std::span<const uint8_t> code, ProjectFile& record,
                          const CurrentPart& part, Clock& clock);

// The fixed texts of the save flow.
inline constexpr const char* kSaveCaption = "Tolvar3 Programmer";
inline constexpr const char* kCodeBufferEmpty = "Code Buffer is empty !";
inline constexpr const char* kZpfSavePathKey = "ZpfSavePath";

}  // namespace tolvar::programmer
