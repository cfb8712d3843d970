/*
 * Turns a path as the IDE writes it into one for this system's disk. mapIdePath splits the text on
 * either slash, joins the parts to a drive link in the prefix or to the base folder, and passes
 * the result to findPathNoCase, which corrects letter case. The prefix it takes is the kind
 * winePrefixOf finds. Nothing is kept between calls.
 */
#include "setup/wine_paths.h"

#include "platform/errors.h"
#include "platform/paths.h"
#include "setup/ini_file.h"

namespace tolvar::setup {

namespace fs = std::filesystem;

fs::path findPathNoCase(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) return path;
  fs::path out = path.root_path();
  bool matching = true;
  // Parents are corrected before their children are looked up: for "Arm/tools.ini" stored as
  // "ARM/TOOLS.INI", the second pass already searches inside "ARM".
  for (const auto& part : path.relative_path()) {
    if (part.empty()) continue;
    fs::path next = out / part;
    if (matching && !fs::exists(next, ec)) {
      bool found = false;
      if (fs::is_directory(out.empty() ? fs::path(".") : out, ec)) {
        for (const auto& e : fs::directory_iterator(out.empty() ? fs::path(".") : out, ec)) {
          if (equalsNoCase(utf8FromPath(e.path().filename()), utf8FromPath(part))) {
            next = out / e.path().filename();
            found = true;
            break;
          }
        }
      }
      // Once a component matches nothing, the rest are appended without a search.
      matching = found;
    }
    out = next;
  }
  return out;
}

std::optional<fs::path> winePrefixOf(const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::absolute(folder, ec);
  if (ec) return std::nullopt;
  p = p.lexically_normal();
  while (true) {
    if (fs::is_directory(p / "dosdevices", ec)) return p;
    // The root has been tested by now and is its own parent, so going on would loop for ever.
    if (!p.has_relative_path()) return std::nullopt;
    p = p.parent_path();
  }
}

uint32_t mapIdePath(const std::string& idePath, const std::optional<fs::path>& prefix, const fs::path& base,
                    fs::path* out) {
  // Drops empty parts: "\Keil_v5\\ARM\" gives Keil_v5/ARM. A leading separator must not survive,
  // since appending an absolute path would replace the folder before it.
  auto rest = [](std::string_view s) {
    fs::path r;
    size_t pos = 0;
    while (pos <= s.size()) {
      size_t sep = s.find_first_of("\\/", pos);
      std::string_view part = s.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos);
      if (!part.empty()) r /= pathFromUtf8(part);
      if (sep == std::string_view::npos) break;
      pos = sep + 1;
    }
    return r;
  };
  if (!idePath.empty() && idePath[0] == '/') {
    *out = pathFromUtf8(idePath);
    return kOk;
  }
  if (idePath.size() >= 2 && idePath[1] == ':' &&
      ((idePath[0] >= 'A' && idePath[0] <= 'Z') || (idePath[0] >= 'a' && idePath[0] <= 'z'))) {
    // On Windows the IDE's paths are the system's own.
    if (systemUsesWindowsPaths()) {
      *out = pathFromUtf8(idePath.substr(0, 2) + "\\") / rest(std::string_view(idePath).substr(2));
      return kOk;
    }
    if (!prefix) return kErrorPathNotFound;
    // Bit 0x20 lowers an ASCII letter: 'C' (0x43) becomes 'c' (0x63).
    std::string drive{char(idePath[0] | 0x20), ':'};
    fs::path mapped = *prefix / "dosdevices" / drive / rest(std::string_view(idePath).substr(2));
    *out = findPathNoCase(mapped);
    return kOk;
  }
  // A path from the current drive's root or a network path has no mapping.
  if (!idePath.empty() && idePath[0] == '\\') return kErrorPathNotFound;
  *out = findPathNoCase(base / rest(idePath));
  return kOk;
}

}  // namespace tolvar::setup
