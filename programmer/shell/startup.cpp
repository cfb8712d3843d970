/*
 * Takes the program from launch to the point where its main window can open, as a chain of steps
 * in which a failing one shows a box and returns none. startProgrammer collects in Startup what
 * must live as long as the program. It gets the driver from loadDriverLibrary, which finds the
 * file through locateLibrary and reports failures as values, leaving the choice of message to its
 * caller.
 */
#include "programmer/shell/startup.h"

#include <algorithm>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace tolvar::programmer {

namespace {

constexpr size_t kExePathBuffer = 259;

// The first file named like fileName (ignoring case) in folder's tree,
// leaving out the subtree skip.
std::optional<std::filesystem::path> searchTree(const std::filesystem::path& folder, const std::string& wanted,
                                                const std::filesystem::path& skip) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return std::nullopt;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    // Whole paths are compared, so skip must be spelled as the iterator spells it; locateLibrary
    // ensures this by deriving both folders from one canonical path.
    if (!skip.empty() && entry.path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    // wanted must already be lower case. The name is tested first, so the file type is queried
    // only for matches.
    if (lowerAscii(utf8FromPath(entry.path().filename())) == wanted && entry.is_regular_file(ec)) return entry.path();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> locateLibrary(const std::filesystem::path& exeDir, const std::string& fileName,
                                                   const std::filesystem::path& searchRoot) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path direct = exeDir / pathFromUtf8(fileName);
  if (fs::is_regular_file(direct, ec)) return direct;
  const std::string wanted = lowerAscii(fileName);
  // Resolving links and dots lets parent_path climb real folders and makes the comparison with
  // root meaningful.
  fs::path folder = fs::weakly_canonical(exeDir, ec);
  const fs::path root = fs::weakly_canonical(searchRoot, ec);
  fs::path searched;
  for (;;) {
    // With exeDir /a/b and root /, this walks /a/b, then /a without /a/b, then / without /a.
    if (auto hit = searchTree(folder, wanted, searched)) return hit;
    // Tested after the search, so root's own tree is included. The other two conditions end the
    // climb at the top when root is not an ancestor.
    if (folder == root || folder == folder.parent_path() || !folder.has_relative_path()) return std::nullopt;
    searched = folder;
    folder = folder.parent_path();
  }
}

DriverLibrary loadDriverLibrary(const std::filesystem::path& exeDir, const std::filesystem::path& searchRoot) {
  DriverLibrary library;
  auto path = locateLibrary(exeDir, libraryFileName(kDriverBaseName), searchRoot);
  if (!path) {
    library.failure = DriverLibrary::Failure::NotFound;
    library.error = kErrorFileNotFound;
    return library;
  }
  library.path = *path;
  Version version;
  if (uint32_t e = readFileVersion(*path, &version); e != 0) {
    library.failure = DriverLibrary::Failure::Unreadable;
    library.error = e;
    return library;
  }
  // Version 1.3 is the lowest accepted. error stays 0 here because no system call failed, so
  // callers must look at failure.
  if (version.mostSignificant() < kDriverMinimumVersion) {
    library.failure = DriverLibrary::Failure::TooOld;
    return library;
  }
  uint32_t error = 0;
  library.module = Module::load(*path, &error);
  if (!library.module) {
    library.failure = DriverLibrary::Failure::NotLoaded;
    // Keeps a failed load from being reported with error code 0.
    library.error = error ? error : uint32_t(kErrorModNotFound);
  }
  return library;
}

std::optional<Startup> startProgrammer(StartupEnvironment& env) {
  // Each early return below destroys s and so releases whatever the earlier steps stored in it.
  Startup s;
  const std::filesystem::path exeDir = env.executablePath.parent_path();

  // 1. The hex view library, by name.
  uint32_t error = 0;
  s.hexEdit = Module::load(exeDir / pathFromUtf8(libraryFileName(kHexEditBaseName)), &error);
  if (s.hexEdit && env.registerHexEdit) error = env.registerHexEdit(*s.hexEdit);
  if (!s.hexEdit || error != 0) {
    env.ui.systemErrorBox(error ? error : uint32_t(kErrorModNotFound));
    return std::nullopt;
  }

  // 2. The adapter driver library: located, version-checked, loaded.
  DriverLibrary driver = loadDriverLibrary(exeDir, env.searchRoot);
  // Handled before the general case because TooOld carries no system error code to show.
  if (driver.failure == DriverLibrary::Failure::TooOld) {
    MessageBox box;
    box.text = env.texts.text(kTextTableBase, kTextDllMismatch).value_or("");
    box.caption = env.texts.text(kTextTableBase, kTextError).value_or("");
    box.icon = Icon::Error;
    env.ui.messageBox(box);
    return std::nullopt;
  }
  if (driver.failure != DriverLibrary::Failure::None) {
    env.ui.systemErrorBox(driver.error);
    return std::nullopt;
  }
  s.driver = std::move(driver.module);

  // 4. Single instance. A lock that cannot be made for another reason lets
  // start-up go on; a crashed run's lock is gone with its process.
  InstanceLock::Result lockResult = InstanceLock::Result::Failed;
  s.instanceLock = InstanceLock::acquire(env.lockName, &lockResult);
  if (lockResult == InstanceLock::Result::AlreadyRunning) {
    env.ui.show("There is another application running", "Error", Icon::Error);
    return std::nullopt;
  }

  // 5. The start-up update check.
  const int checkVersion = env.settings.getInt(kSettingsSection, "CheckVersion", 2);
  if (checkVersion != 0) {
    // The value 2 is written back as 1 before the check runs; both run it, and 0 skips it.
    if (checkVersion == 2) env.settings.setInt(kSettingsSection, "CheckVersion", 1);
    if (env.updateCheck) env.updateCheck(1);
  }

  // 6. The executable's path must fit its buffer.
  if (toUtf16(utf8FromPath(env.executablePath)).size() >= kExePathBuffer) {
    env.ui.show("The length of the path of the exe file is too long !", "");
    return std::nullopt;
  }

  // 7, 8. The command line.
  if (auto tooLong = parseCommandLine(env.arguments, &s.commandLine)) {
    env.ui.show(*tooLong, "");
    return std::nullopt;
  }
  mapCommandLineFile(&s.commandLine, env.executablePath.parent_path());
  return s;
}

// The resets are explicit because the members would otherwise be destroyed in reverse order of
// declaration: instanceLock, driver, hexEdit. A second call finds null pointers and does nothing.
void Startup::exit() {
  hexEdit.reset();
  instanceLock.reset();
  driver.reset();
}

}  // namespace tolvar::programmer
