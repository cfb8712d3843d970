// Paths from and to our UTF-8 strings. Inside the core every path and file
// name is UTF-8; the system's file interface is UTF-16 on Windows, where a
// path made from a std::string would be read in the ANSI code page. Every
// path made from a UTF-8 string goes through pathFromUtf8, and every path
// shown or stored as text through utf8FromPath.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvar {

std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8FromPath(const std::filesystem::path& path);

// Whether the system's own paths are Windows paths (drive letters, '\'),
// as an IDE's TOOLS.INI writes them.
bool systemUsesWindowsPaths();

}  // namespace tolvar
