#include "programmer/project/project_file.h"

#include <algorithm>
#include <cstring>

namespace tolvar::programmer {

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
  optionAreaLength = 176;
  offlineSettings = cleared;
  offlineSettings.serialString.fill(' ');
}

}  // namespace tolvar::programmer
