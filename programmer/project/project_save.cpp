/*
 * Builds a project file in memory and writes it out. projectFileBytes copies the code, sizes the
 * trailer and lets the record fill the space behind it; writeProjectFile stores the result.
 */
#include "programmer/project/project_save.h"

#include "platform/errors.h"
#include "platform/settings.h"
#include "programmer/shell/current_part.h"

namespace tolvar::programmer {

std::vector<uint8_t> projectFileBytes(std::span<const uint8_t> code, ProjectFile& record, const CurrentPart& part,
                                      Clock& clock) {
  record.takeCurrentPart(part);
  std::vector<uint8_t> bytes(code.begin(), code.end());
  const uint16_t length = record.trailerSize();
  // Bytes that writeTrailer leaves untouched read 0xFF.
  bytes.resize(code.size() + length, 0xFF);
  if (record.writeTrailer(std::span(bytes).subspan(code.size()), part, clock) != length) return {};
  return bytes;
}

uint32_t writeProjectFile(const std::filesystem::path& path, std::span<const uint8_t> code, ProjectFile& record,
                          const CurrentPart& part, Clock& clock) {
  std::vector<uint8_t> bytes = projectFileBytes(code, record, part, clock);
  // Returns before the target path is touched.
  if (bytes.empty()) return kErrorInvalidData;
  return writeFileAtomically(path, bytes.data(), bytes.size());
}

}  // namespace tolvar::programmer
