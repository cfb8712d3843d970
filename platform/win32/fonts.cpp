/*
 * Looks up the face Windows substitutes for a font name, and reports no font files of its own for
 * dialogs.
 */
#include "platform/fonts.h"

#include <windows.h>

#include <vector>

#include "platform/win32/wide.h"

namespace tolvar {

std::vector<std::filesystem::path> dialogFontFiles() { return {}; }

std::string systemFontSubstitute(const std::string& face) {
  // The table GDI reads: a value per face name, "Face" or "Face,charset".
  std::vector<wchar_t> value(LF_FACESIZE * 4);
  // Counted in bytes: 128 wide characters make 256. A longer value makes the call fail, and the
  // result is empty, as for a missing one.
  DWORD size = DWORD(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes",
                     win32::wide(face).c_str(), RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
    return {};
  std::wstring substitute(value.data());
  if (const auto comma = substitute.find(L','); comma != std::wstring::npos) substitute.resize(comma);
  return win32::narrow(substitute);
}

}  // namespace tolvar
