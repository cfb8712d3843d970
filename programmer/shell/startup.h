// The programmer's start-up sequence without its window: load the hex view
// library, locate, version-check and load the adapter driver library, take
// the single-instance lock, run the start-up update check, check the path
// lengths and read the command line. The Qt main runs it, then shows the
// main dialog; the exit steps free what it holds in the described order.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/instance_lock.h"
#include "platform/module.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "programmer/shell/programmer.h"
#include "programmer/shell/text_table.h"

namespace tolvar::programmer {

inline constexpr const char* kInstanceLockName = "Zentrio Tolvar Programmer with Brisa";
inline constexpr const char* kDriverBaseName = "M0Plus_Brisa";
inline constexpr const char* kHexEditBaseName = "HexEdit";
inline constexpr uint32_t kDriverMinimumVersion = 0x00010003;  // major << 16 | minor

struct StartupEnvironment {
  Ui& ui;
  Settings& settings;
  const TextTable& texts;
  std::filesystem::path executablePath;
  std::vector<std::string> arguments;  // without the program name
  std::string lockName = kInstanceLockName;
  // The tree search for the driver library stops at this folder (the root
  // of the file system in the program; a temporary folder in tests).
  std::filesystem::path searchRoot = "/";
  // Called once the hex view library is loaded (registers its window
  // classes); answers 0 or a system error code.
  std::function<uint32_t(Module& hexEdit)> registerHexEdit;
  // The update check of start-up (mode 1).
  std::function<void(int mode)> updateCheck;
};

// What a successful start-up holds for the program's run.
struct Startup {
  std::unique_ptr<Module> hexEdit;
  std::unique_ptr<Module> driver;
  std::unique_ptr<InstanceLock> instanceLock;
  CommandLine commandLine;

  // The exit steps: free the hex view library, close the lock, free the
  // driver library.
  void exit();
};

// Runs the start-up steps; none when one of them ended the program (its box
// already shown).
std::optional<Startup> startProgrammer(StartupEnvironment& env);

// Where the driver library lies: the executable's folder, else the first hit
// (name compared ignoring case) in the folder's tree, then in each parent's
// tree without the part already searched, up to searchRoot.
std::optional<std::filesystem::path> locateLibrary(const std::filesystem::path& exeDir, const std::string& fileName,
                                                   const std::filesystem::path& searchRoot);

// The adapter driver library, as start-up and every adapter session take
// it: located (locateLibrary), its version note read and checked against
// kDriverMinimumVersion, and loaded.
struct DriverLibrary {
  enum class Failure { None, NotFound, Unreadable, TooOld, NotLoaded };
  std::unique_ptr<Module> module;
  std::filesystem::path path;  // where it was found
  Failure failure = Failure::None;
  uint32_t error = 0;  // the system error code of NotFound, Unreadable and NotLoaded
};
DriverLibrary loadDriverLibrary(const std::filesystem::path& exeDir, const std::filesystem::path& searchRoot);

}  // namespace tolvar::programmer
