// The tool set installed as a packager installs it: cmake --install into a
// temporary prefix, the files that land there, the desktop validators on
// them, and the programs started from the prefix with nothing but PATH.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kSource = std::string(TOLVAR_FIXTURES) + "/../..";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Shell {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs a shell command line with its error stream joined to its output.
Shell sh(const std::string& command) {
  Shell r;
  FILE* p = popen(("exec 2>&1; " + command).c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class InstallTest : public ::testing::Test {
 protected:
  // One installation for the whole program: the tests only read it.
  static void SetUpTestSuite() {
    root = fs::temp_directory_path() / ("tolvar-install-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "home");
    prefix = root / "prefix";
    install = sh(quote(TOLVAR_CMAKE) + " --install " + quote(TOLVAR_BUILD_DIR) + " --prefix " + quote(prefix));
  }
  static void TearDownTestSuite() { fs::remove_all(root); }

  void SetUp() override { ASSERT_EQ(install.status, 0) << install.output; }

  // A command line run from the prefix as a user runs it: the prefix's bin
  // first in PATH, no library path, a home of its own, no display.
  static Shell user(const std::string& command, const std::string& shell = "sh") {
    return sh("env -u LD_LIBRARY_PATH -u BRISA_SIM_SOCKET -u DISPLAY -u WAYLAND_DISPLAY HOME=" + quote(root / "home") +
              " XDG_CONFIG_HOME=" + quote(root / "home/.config") + " XDG_RUNTIME_DIR=" + quote(root / "home") +
              " PATH=" + quote((prefix / "bin").string() + ":/usr/bin:/bin") + " " + shell + " -c " + quote(command));
  }

  static inline fs::path root, prefix;
  static inline Shell install;
};

TEST_F(InstallTest, FilesLandInTheirPlaces) {
  struct Expected {
    const char* path;
    const char* contains;  // a text the file holds, or "" for any
  };
  const std::string version = TOLVAR_PROJECT_VERSION;
  const Expected files[] = {
      {"lib/tolvar/tolvar", "\x7f" "ELF"},
      {"lib/tolvar/brisa-sim", "\x7f" "ELF"},
      {"lib/tolvar/Tolvar_Programmer", "\x7f" "ELF"},
      {"lib/tolvar/TolvarSetup", "\x7f" "ELF"},
      {"lib/tolvar/libHexEdit.so", "\x7f" "ELF"},
      {"lib/tolvar/libM0Plus_Brisa.so", "\x7f" "ELF"},
      {"lib/tolvar/libTolvarForm.so", "\x7f" "ELF"},
      {"lib/udev/rules.d/70-brisa-adapter.rules", "GROUP=\"plugdev\", MODE=\"0660\""},
      {"share/applications/example.tolvar.Programmer.desktop", "Exec=Tolvar_Programmer"},
      {"share/applications/example.tolvar.Setup.desktop", "Exec=TolvarSetup"},
      {"share/icons/hicolor/scalable/apps/example.tolvar.Programmer.svg", "<svg"},
      {"share/icons/hicolor/scalable/apps/example.tolvar.Setup.svg", "<svg"},
      {"share/metainfo/example.tolvar.Programmer.metainfo.xml", "<project_license>MIT</project_license>"},
      {"share/man/man1/tolvar.1", ".TH TOLVAR 1"},
      {"share/man/man1/brisa-sim.1", ".TH BRISA-SIM 1"},
      {"share/man/man1/Tolvar_Programmer.1", ".TH TOLVAR_PROGRAMMER 1"},
      {"share/man/man1/TolvarSetup.1", ".TH TOLVARSETUP 1"},
      {"share/bash-completion/completions/tolvar", "complete -F _tolvar tolvar"},
      {"share/zsh/vendor-completions/_tolvar", "#compdef tolvar"},
      {"share/doc/tolvar/copyright", "MIT License"},
      {"share/doc/tolvar-gui/copyright", "MIT License"},
  };
  for (const Expected& f : files) {
    SCOPED_TRACE(f.path);
    ASSERT_TRUE(fs::is_regular_file(prefix / f.path));
    EXPECT_NE(slurp(prefix / f.path).find(f.contains), std::string::npos);
  }
  // The version of the tree, once: in the metainfo and the manual pages.
  EXPECT_NE(slurp(prefix / "share/metainfo/example.tolvar.Programmer.metainfo.xml").find("version=\"" + version + "\""),
            std::string::npos);
  EXPECT_NE(slurp(prefix / "share/man/man1/tolvar.1").find("Tolvar " + version), std::string::npos);
  // Each program in bin is a relative link to the one beside the libraries,
  // so the prefix can move.
  for (const char* program : {"tolvar", "brisa-sim", "Tolvar_Programmer", "TolvarSetup"}) {
    SCOPED_TRACE(program);
    const fs::path link = prefix / "bin" / program;
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::path("../lib/tolvar") / program);
    EXPECT_EQ(access(link.c_str(), X_OK), 0);
  }
}

TEST_F(InstallTest, DesktopFilesMetainfoAndManualPagesPassTheirValidators) {
  for (const char* id : {"example.tolvar.Programmer", "example.tolvar.Setup"}) {
    Shell v = sh("desktop-file-validate " + quote(prefix / "share/applications" / (std::string(id) + ".desktop")));
    EXPECT_EQ(v.status, 0) << v.output;
    EXPECT_EQ(v.output, "") << v.output;
  }
  Shell a = sh("appstreamcli validate --no-net --no-color " +
               quote(prefix / "share/metainfo/example.tolvar.Programmer.metainfo.xml"));
  EXPECT_EQ(a.status, 0) << a.output;
  // Every manual page formats without a warning.
  for (const auto& page : fs::directory_iterator(prefix / "share/man/man1")) {
    Shell m = sh("groff -man -Tutf8 -ww -z " + quote(page.path()));
    EXPECT_EQ(m.status, 0) << page.path();
    EXPECT_EQ(m.output, "") << page.path();
  }
}

TEST_F(InstallTest, CommandLineProgramsRunFromThePrefix) {
  Shell v = user("tolvar --version");
  EXPECT_EQ(v.status, 0) << v.output;
  EXPECT_EQ(v.output, std::string("tolvar ") + TOLVAR_PROJECT_VERSION + "\n");
  Shell s = user("brisa-sim --version");
  EXPECT_EQ(s.status, 0) << s.output;
  EXPECT_EQ(s.output, std::string("brisa-sim ") + TOLVAR_PROJECT_VERSION + "\n");

  Shell parts = user("tolvar parts");
  EXPECT_EQ(parts.status, 0) << parts.output;
  EXPECT_NE(parts.output.find("ZR32K1A"), std::string::npos) << parts.output;

  // Without a display: the request form's picture and PDF come from the
  // form library beside the programs.
  Shell form = user("cd " + quote(root) + " && tolvar zpf form " +
                    quote(kSource + "/tests/fixtures/project/blinky_k1b.zpf") + " --bmp form.bmp --pdf form.pdf");
  EXPECT_EQ(form.status, 0) << form.output;
  EXPECT_EQ(slurp(root / "form.bmp").substr(0, 2), "BM");
  EXPECT_EQ(slurp(root / "form.pdf").substr(0, 5), "%PDF-");

  // The main job: the private simulator and the driver library are found in
  // the installed layout.
  Shell program = user("cd " + quote(root) + " && tolvar program " + quote(kSource + "/samples/blink.hex") +
                       " --part ZR32K1A --sim");
  EXPECT_EQ(program.status, 0) << program.output;
  EXPECT_NE(program.output.find("Update Target ok !"), std::string::npos) << program.output;
}

TEST_F(InstallTest, CommandLineProgramsLinkNoWidgetsPrintingOrDBus) {
  for (const char* program : {"tolvar", "brisa-sim"}) {
    Shell l = sh("ldd " + quote(prefix / "bin" / program));
    ASSERT_EQ(l.status, 0) << l.output;
    EXPECT_NE(l.output.find("libc.so"), std::string::npos) << l.output;
    for (const char* library : {"libQt6Widgets", "libQt6PrintSupport", "libQt6DBus", "libdbus-1"})
      EXPECT_EQ(l.output.find(library), std::string::npos) << program << " needs " << library << "\n" << l.output;
  }
}

TEST_F(InstallTest, ProgrammerStartsFromThePrefixWithItsLibraries) {
  // Under the offscreen platform the programmer opens its main window and
  // runs until it is closed; it is alive with both libraries mapped from the
  // prefix, which only happens after start-up found and loaded them.
  const fs::path config = root / "home/.config/Local AppWizard-Generated Applications";
  fs::create_directories(config);
  std::ofstream(config / "Tolvar_Programmer.ini") << "[Settings]\nCheckVersion=0\n";
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const std::string command = "QT_QPA_PLATFORM=offscreen exec Tolvar_Programmer >" +
                                quote(root / "programmer.log") + " 2>&1";
    execl("/bin/sh", "sh", "-c",
          ("exec env -u LD_LIBRARY_PATH -u BRISA_SIM_SOCKET -u DISPLAY -u WAYLAND_DISPLAY HOME=" + quote(root / "home") +
           " XDG_CONFIG_HOME=" + quote(root / "home/.config") + " XDG_RUNTIME_DIR=" + quote(root / "home") +
           " PATH=" + quote((prefix / "bin").string() + ":/usr/bin:/bin") + " sh -c " + quote(command))
              .c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  const std::string lib = (fs::canonical(prefix) / "lib/tolvar").string();
  bool loaded = false;
  std::string maps;
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 300 && !loaded && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    maps = slurp("/proc/" + std::to_string(pid) + "/maps");
    loaded = maps.find(lib + "/libHexEdit.so") != std::string::npos &&
             maps.find(lib + "/libM0Plus_Brisa.so") != std::string::npos;
  }
  EXPECT_EQ(ended, 0) << "the programmer ended: " << slurp(root / "programmer.log");
  EXPECT_TRUE(loaded) << maps;
  EXPECT_NE(maps.find(lib + "/Tolvar_Programmer"), std::string::npos);
  if (ended == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << slurp(root / "programmer.log");
    kill(-pid, SIGTERM);
    waitpid(pid, &status, 0);
  }
}

TEST_F(InstallTest, BashCompletesCommandsOptionsAndPartNames) {
  auto complete = [](const std::string& line) {
    // COMP_WORDS from the line; the last word is the one being completed.
    return user("source /usr/share/bash-completion/bash_completion && source " +
                quote(prefix / "share/bash-completion/completions/tolvar") +
                " && COMP_LINE=" + quote(line) + " && COMP_POINT=${#COMP_LINE} && read -ra COMP_WORDS <<< \"$COMP_LINE\"" +
                " && { [ \"${COMP_LINE% }\" = \"$COMP_LINE\" ] || COMP_WORDS+=(''); }" +
                " && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _tolvar && printf '%s\\n' \"${COMPREPLY[@]}\" | sort",
                "bash");
  };
  struct Case {
    const char* line;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"tolvar pro", {"program"}},
      {"tolvar program app.hex --part ", {"ZR32K1A", "ZR32K1B", "ZR32K1C", "ZR32K1D"}},
      {"tolvar program app.hex --s", {"--sim", "--sim-arg"}},
      {"tolvar zpf f", {"form"}},
      {"tolvar setup install --m", {"--mdk"}},
  };
  for (const Case& c : cases) {
    Shell r = complete(c.line);
    SCOPED_TRACE(c.line);
    ASSERT_EQ(r.status, 0) << r.output;
    std::string expected;
    for (const std::string& e : c.expected) expected += e + "\n";
    EXPECT_EQ(r.output, expected.empty() ? "\n" : expected);
  }
  Shell z = sh("zsh -n " + quote(prefix / "share/zsh/vendor-completions/_tolvar"));
  EXPECT_EQ(z.status, 0) << z.output;
}

}  // namespace
