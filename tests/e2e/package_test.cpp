// The Debian packages as cpack builds them from this build folder: two of
// them, their control fields (dependencies from the binaries plus the fonts,
// the version of the tree, the licence) and what each one holds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a command line; its output with the error stream, and whether it ended with 0.
std::string run(const std::string& command, bool* ok = nullptr) {
  std::string out;
  FILE* p = popen(("exec 2>&1; " + command).c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = pclose(p);
  if (ok) *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PackageTest, CpackBuildsTheCommandLineAndTheGuiPackages) {
  const fs::path dir = fs::temp_directory_path() / ("tolvar-package-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  bool ok = false;
  const std::string log = run(quote(TOLVAR_CPACK) + " -G DEB --config " +
                                  quote(std::string(TOLVAR_BUILD_DIR) + "/CPackConfig.cmake") + " -B " + quote(dir),
                              &ok);
  ASSERT_TRUE(ok) << log;
  const std::string version = TOLVAR_PROJECT_VERSION;
  std::string arch = run("dpkg --print-architecture");
  if (!arch.empty() && arch.back() == '\n') arch.pop_back();
  const fs::path cli = dir / ("tolvar_" + version + "_" + arch + ".deb");
  const fs::path gui = dir / ("tolvar-gui_" + version + "_" + arch + ".deb");
  ASSERT_TRUE(fs::is_regular_file(cli)) << log;
  ASSERT_TRUE(fs::is_regular_file(gui)) << log;

  auto field = [](const fs::path& deb, const char* name) { return run("dpkg-deb -f " + quote(deb) + " " + name); };
  EXPECT_EQ(field(cli, "Version"), version + "\n");
  EXPECT_EQ(field(gui, "Version"), version + "\n");

  // The command line: its libraries from the binaries, and no Qt at all.
  const std::string cliDepends = field(cli, "Depends");
  for (const char* d : {"libhidapi-hidraw0", "libudev1", "libcurl4", "libc6"}) EXPECT_TRUE(has(cliDepends, d)) << d << ": " << cliDepends;
  EXPECT_FALSE(has(cliDepends, "libqt6")) << cliDepends;
  EXPECT_TRUE(has(field(cli, "Description"), "License: MIT"));

  // The programs: Qt from the binaries, the fonts they name, the command-line
  // package of the same version (the driver library lives there).
  const std::string guiDepends = field(gui, "Depends");
  for (const std::string& d : std::vector<std::string>{"libqt6widgets6", "libqt6gui6", "fonts-wine", "fonts-liberation",
                                                       "fonts-dejavu-core", "tolvar (= " + version + ")"})
    EXPECT_TRUE(has(guiDepends, d)) << d << ": " << guiDepends;
  EXPECT_TRUE(has(field(gui, "Description"), "License: MIT"));

  struct Holds {
    const fs::path* deb;
    const char* path;
  };
  const std::string cliFiles = run("dpkg-deb -c " + quote(cli)), guiFiles = run("dpkg-deb -c " + quote(gui));
  const Holds holds[] = {
      {&cli, "./usr/bin/tolvar -> ../lib/tolvar/tolvar"},
      {&cli, "./usr/bin/brisa-sim -> ../lib/tolvar/brisa-sim"},
      {&cli, "./usr/lib/tolvar/libM0Plus_Brisa.so"},
      {&cli, "./usr/lib/udev/rules.d/70-brisa-adapter.rules"},
      {&cli, "./usr/share/man/man1/tolvar.1"},
      {&cli, "./usr/share/bash-completion/completions/tolvar"},
      {&cli, "./usr/share/doc/tolvar/copyright"},
      {&gui, "./usr/bin/Tolvar_Programmer -> ../lib/tolvar/Tolvar_Programmer"},
      {&gui, "./usr/bin/TolvarSetup -> ../lib/tolvar/TolvarSetup"},
      {&gui, "./usr/lib/tolvar/libHexEdit.so"},
      {&gui, "./usr/lib/tolvar/libTolvarForm.so"},
      {&gui, "./usr/share/applications/example.tolvar.Programmer.desktop"},
      {&gui, "./usr/share/metainfo/example.tolvar.Programmer.metainfo.xml"},
      {&gui, "./usr/share/doc/tolvar-gui/copyright"},
  };
  for (const Holds& h : holds) {
    const std::string& files = h.deb == &cli ? cliFiles : guiFiles;
    const std::string& other = h.deb == &cli ? guiFiles : cliFiles;
    EXPECT_TRUE(has(files, h.path)) << h.path << "\n" << files;
    EXPECT_FALSE(has(other, h.path)) << h.path << " is in both packages";
  }
  fs::remove_all(dir);
}

}  // namespace
