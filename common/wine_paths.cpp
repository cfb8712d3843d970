/*
 * Translates paths written by Windows programs into paths of the running system. The prefix that
 * winePrefixOf finds is the kind mapIdePath needs for drive paths; mapped drive paths and relative
 * paths then go through findPathNoCase to settle letter case. The results depend on the file
 * system at the time of the call, and nothing is cached.
 */
#include "common/wine_paths.h"

#include "platform/errors.h"
#include "platform/paths.h"
#include "text/no_case.h"

namespace tolvar {

namespace fs = std::filesystem;

fs::path findPathNoCase(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // existing.
  if (fs::exists(fs::symlink_status(path, ec))) return path;
  fs::path out = path.root_path();
  bool matching = true;
  for (const auto& part : path.relative_path()) {
    if (part.empty()) continue;
    fs::path next = out / part;
    if (matching && !fs::exists(next, ec)) {
      bool found = false;
      // An empty out means the first component of a relative path, which is looked up in the
      // current directory.
      if (fs::is_directory(out.empty() ? fs::path(".") : out, ec)) {
        for (const auto& e : fs::directory_iterator(out.empty() ? fs::path(".") : out, ec)) {
          if (equalsNoCase(utf8FromPath(e.path().filename()), utf8FromPath(part))) {
            next = out / e.path().filename();
            found = true;
            break;
          }
        }
      }
      // Once a component matches nothing, nothing below it can exist, so the remaining ones are
      // appended without further lookups.
      matching = found;
    }
    out = next;
  }
  return out;
}

namespace {

std::optional<fs::path> nearestPrefix(fs::path p) {
  std::error_code ec;
  while (true) {
    // Tested before climbing, so the starting folder and the root are examined too. From
    // ".wine/drive_c/Keil" it takes two steps up to reach ".wine".
    if (fs::is_directory(p / "dosdevices", ec)) return p;
    if (!p.has_relative_path()) return std::nullopt;
    p = p.parent_path();
  }
}

}  // namespace

std::optional<fs::path> winePrefixOf(const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::absolute(folder, ec);
  if (ec) return std::nullopt;
  // The unresolved path goes first: links below dosdevices can lead out of the prefix, and
  // resolving them would lose that ancestor.
  if (auto prefix = nearestPrefix(p.lexically_normal())) return prefix;
  fs::path real = fs::weakly_canonical(p, ec);
  if (ec || real == p.lexically_normal()) return std::nullopt;
  return nearestPrefix(real);
}

bool isDrivePath(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

uint32_t mapIdePath(const std::string& idePath, const std::optional<fs::path>& prefix, const fs::path& base,
                    fs::path* out) {
  // Splits at both separators and drops empty parts, so "\proj\\a.hex" becomes proj/a.hex. The
  // result must stay relative, because appending an absolute path with / would replace the left
  // side.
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
  if (isDrivePath(idePath)) {
    // On Windows the IDE's paths are the system's own.
    if (systemUsesWindowsPaths()) {
      *out = pathFromUtf8(idePath.substr(0, 2) + "\\") / rest(std::string_view(idePath).substr(2));
      return kOk;
    }
    if (!prefix) return kErrorPathNotFound;
    // Setting bit 0x20 turns 'C' (0x43) into 'c' (0x63); isDrivePath has already ensured a letter.
    std::string drive{char(idePath[0] | 0x20), ':'};
    const fs::path driveFolder = *prefix / "dosdevices" / drive;
    // A drive the prefix does not have (or whose link leads nowhere).
    if (std::error_code ec; !fs::is_directory(driveFolder, ec)) return kErrorPathNotFound;
    fs::path mapped = driveFolder / rest(std::string_view(idePath).substr(2));
    *out = findPathNoCase(mapped);
    return kOk;
  }
  // A path from the current drive's root or a network path has no mapping.
  if (!idePath.empty() && idePath[0] == '\\') return kErrorPathNotFound;
  *out = findPathNoCase(base / rest(idePath));
  return kOk;
}

}  // namespace tolvar
