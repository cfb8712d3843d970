// The libraries the programmer loads at start-up, loaded once for a test
// program and kept to the end of the process, as the program keeps them for
// its run (the window class registry holds code of the hex view library).
#pragma once
#include <filesystem>
#include <memory>

#include "platform/module.h"
#include "platform/qt/window_class.h"

namespace tolvar::test {

struct ProgramLibraries {
  std::unique_ptr<Module> hexEdit = Module::load(std::filesystem::path(TOLVAR_BIN_DIR) / libraryFileName("HexEdit"));
  std::unique_ptr<Module> driver =
      Module::load(std::filesystem::path(TOLVAR_BIN_DIR) / libraryFileName("M0Plus_Brisa"));
  ProgramLibraries() {
    if (hexEdit) qt::registerWindowClassesOf(*hexEdit);
  }
};

inline ProgramLibraries& programLibraries() {
  static ProgramLibraries* libs = new ProgramLibraries;
  return *libs;
}

}  // namespace tolvar::test
