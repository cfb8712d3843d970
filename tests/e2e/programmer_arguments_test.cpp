// Tolvar_Programmer's own arguments: help and version answer on the terminal
// and end, without a window or a display.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "tests/e2e/tolvar_run.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

// The built program with one argument, no display, ended after 20 s at most
// (a program that opened its window would wait there).
Outcome runProgrammer(const std::string& argument) {
  const std::string command = "env -u DISPLAY QT_QPA_PLATFORM=minimal timeout 20 '" + std::string(TOLVAR_BIN_DIR) +
                              "/Tolvar_Programmer' '" + argument + "' 2>/dev/null";
  Outcome run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ProgrammerArguments, HelpAndVersionPrintAndEndWithoutAWindow) {
  for (const char* help : {"--help", "-h"}) {
    Outcome r = runProgrammer(help);
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_NE(r.out.find("Usage: Tolvar_Programmer [PART FILE]"), std::string::npos) << help;
    EXPECT_NE(r.out.find("loader state"), std::string::npos) << help;
  }
  Outcome v = runProgrammer("--version");
  EXPECT_EQ(v.status, 0);
  EXPECT_TRUE(std::regex_match(v.out, std::regex("Tolvar_Programmer [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\n"))) << v.out;
}

// --print-loaded says what the window shows of the code file, and its
// status says whether the file was loaded.
TEST(ProgrammerArguments, PrintLoadedEndsWithOneWhenTheFileWasNotLoaded) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tolvar-pl-" + std::to_string(getpid()));
  fs::create_directories(dir / "config" / "Local AppWizard-Generated Applications");
  std::ofstream(dir / "config" / "Local AppWizard-Generated Applications" / "Tolvar_Programmer.ini")
      << "[Settings]\nCheckVersion=0\n";
  const fs::path code = fs::path(TOLVAR_FIXTURES).parent_path().parent_path() / "samples" / "blink.hex";
  const tolvar::test::EnvChanges env = {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", std::nullopt},
                                        {"XDG_CONFIG_HOME", (dir / "config").string()},
                                        {"XDG_RUNTIME_DIR", dir.string()}, {"BRISA_SIM_SOCKET", std::nullopt}};
  tolvar::test::Outcome loaded =
      tolvar::test::runBuilt("Tolvar_Programmer", dir, {"--print-loaded", "ZR32K1A", code.string()}, env);
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_EQ(loaded.out, "file: " + code.string() + "\nsize: Size = 2048 Bytes\nchecksum: Checksum = 0xAE41\n");
  tolvar::test::Outcome missing =
      tolvar::test::runBuilt("Tolvar_Programmer", dir, {"--print-loaded", "ZR32K1A", (dir / "none.hex").string()}, env);
  EXPECT_EQ(missing.status, 1) << missing.err;
  EXPECT_EQ(missing.out, "file: \nsize: \nchecksum: \n");
  fs::remove_all(dir);
}

}  // namespace
