// Where Windows paths lie on this system. The IDE runs under Wine, so its
// folder lies inside a Wine prefix and TOOLS.INI holds Windows paths
// ("C:\Keil_v5\ARM\"); the programmer it starts from its Tools menu gets the
// code file as a Windows path as well ("C:\proj\blinky.hex"). A drive path is
// mapped through the prefix's dosdevices links. File names inside the
// prefix are matched without regard to case, as Wine's file system does.
// The setup and the programmer share this one mapping.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvar {

// The path itself when it exists; else the same path with each missing
// component replaced by an entry of its folder that differs only in case.
// Components that match nothing are kept as given.
std::filesystem::path findPathNoCase(const std::filesystem::path& path);

// The Wine prefix that holds a folder: the nearest ancestor (or the folder
// itself) with a "dosdevices" folder, on the path as given, else on the path
// with its symbolic links resolved (a folder reached through a link from
// outside the prefix).
std::optional<std::filesystem::path> winePrefixOf(const std::filesystem::path& folder);

// "X:\..." or "X:/...": a path with a drive letter.
bool isDrivePath(std::string_view path);

// Maps a path as a Windows program writes it onto this system's file system:
// "X:\a\b" through <prefix>/dosdevices/x:, a path starting with '/' as it is,
// a relative path below base. Returns 0, or 3 when a drive path has no prefix
// to map through, the prefix has no such drive, or the form is not supported
// (UNC paths).
uint32_t mapIdePath(const std::string& idePath, const std::optional<std::filesystem::path>& prefix,
                    const std::filesystem::path& base, std::filesystem::path* out);

}  // namespace tolvar
