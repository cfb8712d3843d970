// Where the IDE's Windows paths lie on this system. The IDE runs under Wine,
// so its folder lies inside a Wine prefix and TOOLS.INI holds Windows paths
// ("C:\Keil_v5\ARM\"); a drive path is mapped through the prefix's dosdevices
// links. File names inside the IDE's tree are matched without regard to case,
// as the IDE's own file system does.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvar::setup {

// The path itself when it exists; else the same path with each missing
// component replaced by an entry of its folder that differs only in case.
// Components that match nothing are kept as given.
std::filesystem::path findPathNoCase(const std::filesystem::path& path);

// The Wine prefix that holds a folder: the nearest ancestor (or the folder
// itself) with a "dosdevices" folder.
std::optional<std::filesystem::path> winePrefixOf(const std::filesystem::path& folder);

// Maps a path as the IDE writes it onto this system's file system:
// "X:\a\b" through <prefix>/dosdevices/x:, a path starting with '/' as it is,
// a relative path below base. Returns 0, or 3 when a drive path has no prefix
// to map through or the form is not supported (UNC paths).
uint32_t mapIdePath(const std::string& idePath, const std::optional<std::filesystem::path>& prefix,
                    const std::filesystem::path& base, std::filesystem::path* out);

}  // namespace tolvar::setup
