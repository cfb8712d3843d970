// The tool set installed as a packager installs it: cmake --install into a
// temporary prefix, the files that land there, the desktop validators on
// them, the programs started from the prefix with nothing but PATH, and the
// completions as bash and zsh run them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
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

std::string quote(const std::string& s);

// A file's text, uncompressed when it is a .gz file.
std::string text(const fs::path& p) {
  if (p.extension() != ".gz") return slurp(p);
  std::string out;
  FILE* pipe = popen(("gzip -dc " + quote(p) + " 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  pclose(pipe);
  return out;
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

// The lines of a text.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Every option name, short and long, that a --help text lists under its
// "Options:" heading ("  -p,--part NAME", "  -h, --help", "  --json").
std::set<std::string> helpOptions(const std::string& help) {
  static const std::regex entry(R"(^  (-[A-Za-z])?(?:, ?)?(--[A-Za-z][\w-]*)?)");
  std::set<std::string> out;
  bool options = false;
  for (const std::string& line : lines(help)) {
    if (line == "Options:") options = true;
    std::smatch m;
    if (!options || !std::regex_search(line, m, entry)) continue;
    for (int i : {1, 2})
      if (m[i].matched) out.insert(m[i]);
  }
  return out;
}

// The words of the line that starts with `head` ("  ACTION   save, info or form").
std::vector<std::string> wordsAfter(const std::string& text, const std::string& head) {
  static const std::regex word(R"([a-z][\w-]*)");
  std::vector<std::string> out;
  for (const std::string& line : lines(text)) {
    if (line.rfind(head, 0) != 0) continue;
    const std::string rest = line.substr(head.size());
    for (std::sregex_iterator i(rest.begin(), rest.end(), word), end; i != end; ++i)
      if (i->str() != "or" && i->str() != "and") out.push_back(i->str());
  }
  return out;
}

// Whether `name` stands in `text` as a word of its own ("-p" not inside "-part").
bool namesWord(const std::string& text, const std::string& name) {
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
    if ((at == 0 || !part(text[at - 1])) && (at + name.size() == text.size() || !part(text[at + name.size()])))
      return true;
  }
  return false;
}

// The text of a manual page section, from its heading to the next heading.
std::string manSection(const std::string& page, const std::string& heading) {
  const size_t start = page.find("\n" + heading + "\n");
  if (start == std::string::npos) return {};
  static const std::regex next(R"(\n[A-Z][A-Z ]+\n)");
  std::smatch m;
  const std::string rest = page.substr(start + heading.size() + 2);
  return std::regex_search(rest, m, next) ? rest.substr(0, m.position(0)) : rest;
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

  static std::string zshCompletes(const std::string& line);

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
      {"lib/udev/rules.d/70-brisa-adapter.rules", "ATTRS{idVendor}==\"f5a1\""},
      {"share/applications/example.tolvar.Programmer.desktop", "Exec=Tolvar_Programmer"},
      {"share/applications/example.tolvar.Setup.desktop", "Exec=TolvarSetup"},
      {"share/icons/hicolor/scalable/apps/example.tolvar.Programmer.svg", "<svg"},
      {"share/icons/hicolor/scalable/apps/example.tolvar.Setup.svg", "<svg"},
      {"share/metainfo/example.tolvar.Programmer.metainfo.xml", "<project_license>MIT</project_license>"},
      {"share/man/man1/tolvar.1.gz", ".TH TOLVAR 1"},
      {"share/man/man1/brisa-sim.1.gz", ".TH BRISA-SIM 1"},
      {"share/man/man1/Tolvar_Programmer.1.gz", ".TH TOLVAR_PROGRAMMER 1"},
      {"share/man/man1/TolvarSetup.1.gz", ".TH TOLVARSETUP 1"},
      {"share/bash-completion/completions/tolvar", "complete -F _tolvar tolvar"},
      // zsh reads PREFIX/share/zsh/site-functions for any prefix but /usr
      {"share/zsh/site-functions/_tolvar", "#compdef tolvar"},
      {"share/doc/tolvar/copyright", "MIT License"},
      {"share/doc/tolvar-gui/copyright", "MIT License"},
      {"share/doc/tolvar/changelog.gz", "tolvar (" TOLVAR_PROJECT_VERSION ")"},
      {"share/doc/tolvar-gui/changelog.gz", "tolvar (" TOLVAR_PROJECT_VERSION ")"},
  };
  for (const Expected& f : files) {
    SCOPED_TRACE(f.path);
    ASSERT_TRUE(fs::is_regular_file(prefix / f.path));
    EXPECT_NE(text(prefix / f.path).find(f.contains), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(prefix / "share/zsh/vendor-completions"));
  for (const auto& page : fs::directory_iterator(prefix / "share/man/man1"))
    EXPECT_EQ(page.path().extension(), ".gz") << page.path() << " is not compressed";

  // The udev rule: only device arrivals and changes; the uaccess tag and the
  // group on lines of their own, so that a udev that refuses the group keeps
  // the tag.
  const std::vector<std::string> rule = lines(slurp(prefix / "lib/udev/rules.d/70-brisa-adapter.rules"));
  std::vector<std::string> ruleLines;
  for (const std::string& line : rule)
    if (!line.empty() && line[0] != '#') ruleLines.push_back(line);
  ASSERT_EQ(ruleLines.size(), 2u);
  for (const std::string& line : ruleLines) {
    EXPECT_EQ(line.rfind("ACTION==\"add|change\", SUBSYSTEM==\"hidraw\", ", 0), 0u) << line;
    EXPECT_NE(line.find("ATTRS{idVendor}==\"f5a1\""), std::string::npos) << line;
  }
  EXPECT_TRUE(ruleLines[0].ends_with(", TAG+=\"uaccess\"")) << ruleLines[0];
  EXPECT_TRUE(ruleLines[1].ends_with(", GROUP=\"plugdev\", MODE=\"0660\"")) << ruleLines[1];
  // The version of the tree, once: in the metainfo and the manual pages.
  EXPECT_NE(slurp(prefix / "share/metainfo/example.tolvar.Programmer.metainfo.xml").find("version=\"" + version + "\""),
            std::string::npos);
  EXPECT_NE(text(prefix / "share/man/man1/tolvar.1.gz").find("Tolvar " + version), std::string::npos);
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
  // The metainfo offers the package for the adapter (its USB vendor).
  EXPECT_NE(slurp(prefix / "share/metainfo/example.tolvar.Programmer.metainfo.xml").find("<modalias>usb:vF5A1p*</modalias>"),
            std::string::npos);
  // Every manual page formats without a warning.
  for (const auto& page : fs::directory_iterator(prefix / "share/man/man1")) {
    Shell m = sh("gzip -dc " + quote(page.path()) + " | groff -man -Tutf8 -ww -z");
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
    // libcurl and its thirty libraries are loaded by the update check only.
    EXPECT_EQ(l.output.find("libcurl"), std::string::npos) << program << "\n" << l.output;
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
      // tolvar takes the part name in any letter case
      {"tolvar program app.hex --part zr32k1", {"ZR32K1A", "ZR32K1B", "ZR32K1C", "ZR32K1D"}},
      {"tolvar erase -p Zr32K1c", {"ZR32K1C"}},
      {"tolvar program app.hex --part zr33", {}},
      {"tolvar program app.hex --s", {"--sim", "--sim-arg", "--skip-unchanged"}},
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
  Shell z = sh("zsh -n " + quote(prefix / "share/zsh/site-functions/_tolvar"));
  EXPECT_EQ(z.status, 0) << z.output;
}

// zsh as a user runs it: an interactive zsh on a terminal, compinit with the
// installed function on its fpath, TAB typed after the line. Answers the
// matches that the completion offered (compadd is wrapped to write each one
// into a file), sorted, one a line.
std::string InstallTest::zshCompletes(const std::string& line) {
  static int run = 0;
  const fs::path dir = root / ("zsh-" + std::to_string(++run));
  fs::create_directories(dir);
  const fs::path matches = dir / "matches", init = dir / "init.zsh", driver = dir / "driver.zsh";
  std::ofstream(init) << "PS1='> '\n"
                         "fpath=(" << quote(prefix / "share/zsh/site-functions") << " $fpath)\n"
                         "autoload -Uz compinit && compinit -u -D\n"
                         "compadd() {\n"
                         "  if (( ${@[(I)-[OAD]]} )); then builtin compadd \"$@\"; return; fi\n"
                         "  local -a got\n"
                         "  builtin compadd -O got \"$@\"\n"
                         "  (( $#got )) && print -rl -- $got >> " << quote(matches) << "\n"
                         "  builtin compadd \"$@\"\n"
                         "}\n"
                         "completion-ended() { print -r -- '--ended--' >> " << quote(matches) << " }\n"
                         "comppostfuncs=(completion-ended)\n"
                         "bindkey '^I' complete-word\n"
                         "print -r -- 'init-'done\n";
  // The driver types the line and TAB into the terminal and waits for the
  // completion to end (or 20 s); the terminal's own output is drained.
  std::ofstream(driver) << "zmodload zsh/zpty || exit 3\n"
                           "zpty t TERM=xterm zsh -f -i\n"
                           "zpty -w t 'source " << init.string() << "'\n"
                           "zpty -r t out '*init-done*' || exit 4\n"
                           "zpty -w -n t " << quote(line) << "$'\\t'\n"
                           "for i in {1..200}; do\n"
                           "  [[ -f " << quote(matches) << " ]] && grep -q -e --ended-- " << quote(matches) << " && break\n"
                           "  zpty -r -t t out; sleep 0.1\n"
                           "done\n"
                           "zpty -d t\n"
                           "grep -v -e --ended-- " << quote(matches) << " | sort -u\n";
  return user("timeout 60 zsh -f " + quote(driver)).output;
}

TEST_F(InstallTest, ZshCompletesPartNamesAndCommandsOnATerminal) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"tolvar program app.hex --part ", "ZR32K1A\nZR32K1B\nZR32K1C\nZR32K1D\n"},
      {"tolvar verify --part zr32k1", "ZR32K1A\nZR32K1B\nZR32K1C\nZR32K1D\n"},
      {"tolvar erase -p zr32k1b", "ZR32K1B\n"},
      {"tolvar zpf save --part ZR32K1D", "ZR32K1D\n"},
      {"tolvar chec", "check-update\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(zshCompletes(c.line), c.expected);
  }
}

// The window programs answer --help and --version on the terminal and end
// with 0, with no display to open a window on; their manual pages name the
// options their help lists.
TEST_F(InstallTest, WindowProgramsAnswerHelpAndVersionWithoutAWindow) {
  for (const std::string program : {"Tolvar_Programmer", "TolvarSetup"}) {
    SCOPED_TRACE(program);
    // A program that opened its window would wait there: timeout ends it.
    Shell v = user("timeout 20 " + program + " --version");
    EXPECT_EQ(v.status, 0) << v.output;
    EXPECT_EQ(v.output, program + " " + TOLVAR_PROJECT_VERSION + "\n");
    for (const char* help : {"--help", "-h"}) {
      Shell h = user("timeout 20 " + program + " " + help);
      EXPECT_EQ(h.status, 0) << help << ": " << h.output;
      EXPECT_EQ(h.output.rfind("Usage: " + program, 0), 0u) << help << ": " << h.output;
    }
    const std::string page = user("gzip -dc " + quote(prefix / "share/man/man1" / (program + ".1.gz")) +
                                  " | groff -man -Tascii -P-cbou -rLL=1000n -rHY=0")
                                 .output;
    const std::string options = manSection(page, "OPTIONS");
    for (const char* option : {"-h", "--help", "--version"}) EXPECT_TRUE(namesWord(options, option)) << option;
    EXPECT_TRUE(namesWord(manSection(page, "SYNOPSIS"), "--version")) << page;
  }
  const std::set<std::string> listed = helpOptions(user("TolvarSetup --help").output);
  EXPECT_EQ(listed, (std::set<std::string>{"-h", "--help", "--version"}));
}

// libcurl is only recommended: without it everything runs but the update
// check, which says what to install.
TEST_F(InstallTest, CheckUpdateWithoutLibcurlNamesThePackageToInstall) {
  // A libcurl.so.4 that is no library stands first in the search path.
  const fs::path lib = root / "no-curl";
  fs::create_directories(lib);
  std::ofstream(lib / "libcurl.so.4") << "not a library\n";
  Shell r = user("LD_LIBRARY_PATH=" + quote(lib) + " TOLVAR_UPDATE_SERVER=http://127.0.0.1:9 tolvar check-update");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(r.output,
            "tolvar check-update: the download library libcurl.so.4 cannot be loaded: install the package libcurl4 "
            "(sudo apt install libcurl4)\n");
}

// The completions and the manual pages follow the programs: every command,
// action and option that the installed tolvar's and brisa-sim's --help list
// is completed by bash and zsh and documented in the manual page.
TEST_F(InstallTest, CompletionsAndManualPagesNameEveryCommandAndOption) {
  // What the programs say they take: "tolvar CMD [ACTION]" -> its options.
  std::map<std::string, std::set<std::string>> paths;
  std::vector<std::string> commands;
  for (const std::string& line : lines(user("tolvar --help").output)) {
    static const std::regex command(R"(^  ([a-z][\w-]*) )");
    std::smatch m;
    if (std::regex_search(line, m, command)) commands.push_back(m[1]);
  }
  ASSERT_GE(commands.size(), 8u);
  std::map<std::string, std::vector<std::string>> actions;
  for (const std::string& c : commands) {
    const std::string help = user("tolvar " + c + " --help").output;
    paths[c] = helpOptions(help);
    ASSERT_TRUE(paths[c].count("--help")) << help;
    for (const std::string& a : wordsAfter(help, "  ACTION ")) {
      actions[c].push_back(a);
      paths[c + " " + a] = helpOptions(user("tolvar " + c + " " + a + " --help").output);
    }
  }
  ASSERT_TRUE(paths.count("zpf form") && paths["zpf form"].count("--pdf"));
  ASSERT_TRUE(paths.count("program") && paths["program"].count("-p") && paths["program"].count("--probe"));

  // bash: COMPREPLY after the words; zsh: what _tolvar hands to _describe and
  // _arguments for them (both stubbed to print their arguments).
  auto bash = [](const std::string& line) {
    Shell r = user("source /usr/share/bash-completion/bash_completion && source " +
                   quote(prefix / "share/bash-completion/completions/tolvar") + " && COMP_LINE=" + quote(line) +
                   " && COMP_POINT=${#COMP_LINE} && read -ra COMP_WORDS <<< \"$COMP_LINE\"" +
                   " && { [ \"${COMP_LINE% }\" = \"$COMP_LINE\" ] || COMP_WORDS+=(''); }" +
                   " && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _tolvar && printf '%s\\n' \"${COMPREPLY[@]}\"",
                   "bash");
    std::vector<std::string> v = lines(r.output);
    return std::set<std::string>(v.begin(), v.end());
  };
  auto zsh = [](const std::string& words, const std::string& current = "") {
    Shell r = user(
        "_arguments() { if [[ $1 == -C ]]; then if (( CURRENT == 2 )); then state=command; else state=argument;"
        " shift words; (( CURRENT-- )); fi; return 1; fi; print -rl -- \"$@\"; };"
        " _describe() { print -rl -- ${(P)${@[-1]}}; };"
        " PREFIX=" + current + "; words=(tolvar " + words + " " + quote(current) + "); CURRENT=${#words}; source " +
            quote(prefix / "share/zsh/site-functions/_tolvar"),
        "zsh -f");
    // "(-p --part)-p[the part]:part:..." -> "-p"; "save:write a project file" -> "save"
    static const std::regex name(R"(^(?:\([^)]*\))?\*?(--?[A-Za-z][\w-]*|[a-z][\w-]*:))");
    std::set<std::string> out;
    for (const std::string& line : lines(r.output)) {
      std::smatch m;
      if (!std::regex_search(line, m, name)) continue;
      std::string n = m[1];
      if (n.back() == ':') n.pop_back();
      out.insert(n);
    }
    return out;
  };
  auto missing = [](const std::vector<std::string>& wanted, const std::set<std::string>& got) {
    std::string text;
    for (const std::string& w : wanted)
      if (!got.count(w)) text += " " + w;
    return text;
  };
  EXPECT_EQ(missing(commands, bash("tolvar ")), "") << "bash does not complete these commands";
  EXPECT_EQ(missing(commands, zsh("")), "") << "zsh does not complete these commands";
  for (const auto& [command, names] : actions) {
    EXPECT_EQ(missing(names, bash("tolvar " + command + " ")), "") << "bash, actions of " << command;
    EXPECT_EQ(missing(names, zsh(command)), "") << "zsh, actions of " << command;
  }
  for (const auto& [path, options] : paths) {
    const std::vector<std::string> wanted(options.begin(), options.end());
    EXPECT_EQ(missing(wanted, bash("tolvar " + path + " -")), "") << "bash, options of tolvar " << path;
    EXPECT_EQ(missing(wanted, zsh(path, "-")), "") << "zsh, options of tolvar " << path;
  }

  // The manual pages, as man shows them (long lines, so nothing is hyphenated).
  auto page = [](const char* name) {
    return user("gzip -dc " + quote(prefix / "share/man/man1" / (std::string(name) + ".gz")) +
                " | groff -man -Tascii -P-cbou -rLL=1000n -rHY=0").output;
  };
  const std::string tolvarPage = page("tolvar.1");
  const std::string commandSection = manSection(tolvarPage, "COMMANDS");
  const std::string optionSection = manSection(tolvarPage, "OPTIONS");
  ASSERT_NE(optionSection, "") << tolvarPage;
  for (const auto& [path, options] : paths) {
    SCOPED_TRACE("tolvar(1), tolvar " + path);
    for (const std::string& word : lines(std::regex_replace(path, std::regex(" "), "\n")))
      EXPECT_TRUE(namesWord(commandSection, word)) << word;
    for (const std::string& option : options) EXPECT_TRUE(namesWord(optionSection, option)) << option;
  }
  const std::string simSection = manSection(page("brisa-sim.1"), "OPTIONS");
  const std::set<std::string> simOptions = helpOptions(user("brisa-sim --help").output);
  ASSERT_TRUE(simOptions.count("--socket") && simOptions.count("--fault"));
  for (const std::string& option : simOptions) EXPECT_TRUE(namesWord(simSection, option)) << "brisa-sim(1): " << option;
}

}  // namespace
