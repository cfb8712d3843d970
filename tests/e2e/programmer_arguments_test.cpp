// Tolvar_Programmer's own arguments: help and version answer on the terminal
// and end, without a window or a display.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>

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

}  // namespace
