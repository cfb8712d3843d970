// Fonts the dialogs name and the system may not have under that name.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace tolvar {

// Files of faces the dialogs name that the system keeps outside its font
// configuration: on Linux Tahoma, which comes with Wine's fonts; none on
// Windows, where the face is the system's own.
std::vector<std::filesystem::path> dialogFontFiles();

// The face the system draws in place of FACE when FACE names no font of its
// own: Windows' font substitutes ("MS Shell Dlg" -> the dialog face of the
// system), without a trailing character set. Empty when the system names
// none, and always on Linux, where the font configuration substitutes for
// every program.
std::string systemFontSubstitute(const std::string& face);

}  // namespace tolvar
