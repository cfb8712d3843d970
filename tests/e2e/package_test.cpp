// The Debian packages as cpack builds them from this build folder: two of
// them, their control fields (dependencies from the binaries plus the fonts,
// the version of the tree, the licence, a synopsis and description of their
// own), what each one holds, the programs in them, lintian's verdict, and the
// same bytes from a second packaging of the same tree.
// tolvar-test-timeout: 600
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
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

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class PackageTest : public ::testing::Test {
 protected:
  // The packages are built once for the whole program: the tests only read them.
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("tolvar-package-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    log = pack(dir / "debs", &packed);
    std::string arch = run("dpkg --print-architecture");
    if (!arch.empty() && arch.back() == '\n') arch.pop_back();
    cli = dir / "debs" / ("tolvar_" + version + "_" + arch + ".deb");
    gui = dir / "debs" / ("tolvar-gui_" + version + "_" + arch + ".deb");
    // Both unpacked into one root, as dpkg would install them.
    root = dir / "root";
    if (packed)
      log += run("dpkg-deb -x " + quote(cli) + " " + quote(root) + " && dpkg-deb -x " + quote(gui) + " " + quote(root),
                 &packed);
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  void SetUp() override {
    ASSERT_TRUE(packed) << log;
    ASSERT_TRUE(fs::is_regular_file(cli)) << log;
    ASSERT_TRUE(fs::is_regular_file(gui)) << log;
  }

  // cpack as a packager runs it, with no time of its own given.
  static std::string pack(const fs::path& out, bool* ok) {
    return run("env -u SOURCE_DATE_EPOCH " + quote(TOLVAR_CPACK) + " -G DEB --config " +
                   quote(std::string(TOLVAR_BUILD_DIR) + "/CPackConfig.cmake") + " -B " + quote(out),
               ok);
  }
  static std::string field(const fs::path& deb, const char* name) {
    return run("dpkg-deb -f " + quote(deb) + " " + name);
  }

  static inline const std::string version = TOLVAR_PROJECT_VERSION;
  static inline fs::path dir, cli, gui, root;
  static inline std::string log;
  static inline bool packed = false;
};

TEST_F(PackageTest, ControlFieldsNameTheVersionDependenciesAndADescriptionOfTheirOwn) {
  EXPECT_EQ(field(cli, "Version"), version + "\n");
  EXPECT_EQ(field(gui, "Version"), version + "\n");

  // The command line: its libraries from the binaries, no Qt at all, and
  // libcurl (loaded for the update check only) recommended, not required.
  const std::string cliDepends = field(cli, "Depends");
  for (const char* d : {"libhidapi-hidraw0", "libudev1", "libc6"}) EXPECT_TRUE(has(cliDepends, d)) << d << ": " << cliDepends;
  EXPECT_FALSE(has(cliDepends, "libqt6")) << cliDepends;
  EXPECT_FALSE(has(cliDepends, "libcurl")) << cliDepends;
  EXPECT_TRUE(has(field(cli, "Recommends"), "libcurl4")) << field(cli, "Recommends");

  // The programs: Qt from the binaries, the fonts they name, the command-line
  // package of the same version (the driver library lives there).
  const std::string guiDepends = field(gui, "Depends");
  for (const std::string& d : std::vector<std::string>{"libqt6widgets6", "libqt6gui6", "fonts-wine", "fonts-liberation",
                                                       "fonts-dejavu-core", "tolvar (= " + version + ")"})
    EXPECT_TRUE(has(guiDepends, d)) << d << ": " << guiDepends;
  // Their update checks load libcurl too.
  EXPECT_FALSE(has(guiDepends, "libcurl")) << guiDepends;
  EXPECT_TRUE(has(field(gui, "Recommends"), "libcurl4")) << field(gui, "Recommends");

  // Each description: a synopsis of its own, then a body shown as flowing
  // text (one leading blank; two would show it verbatim), paragraphs parted
  // by " .", the licence named.
  std::vector<std::string> synopses;
  for (const fs::path* deb : {&cli, &gui}) {
    const std::vector<std::string> description = lines(field(*deb, "Description"));
    SCOPED_TRACE(deb->filename().string());
    ASSERT_GE(description.size(), 3u);
    synopses.push_back(description[0]);
    EXPECT_LE(description[0].size(), 80u) << description[0];
    for (size_t i = 1; i < description.size(); ++i) {
      EXPECT_EQ(description[i].rfind(" ", 0), 0u) << description[i];
      EXPECT_NE(description[i].rfind("  ", 0), 0u) << "shown verbatim: " << description[i];
      EXPECT_LE(description[i].size(), 80u) << description[i];
    }
    EXPECT_EQ(description.back(), " License: MIT");
    EXPECT_TRUE(has(field(*deb, "Description"), "\n .\n")) << "no paragraphs";
  }
  EXPECT_NE(synopses[0], synopses[1]);
  EXPECT_TRUE(has(field(cli, "Description"), "libcurl4"));

  // No maintainer scripts: nothing of ours needs ldconfig, whose folders our
  // private library folder is not one of.
  for (const fs::path* deb : {&cli, &gui}) {
    const std::string control = run("dpkg-deb --ctrl-tarfile " + quote(*deb) + " | tar -t | sort");
    EXPECT_EQ(control, "./control\n./md5sums\n") << deb->filename();
  }
}

TEST_F(PackageTest, EachPackageHoldsItsFilesWithManualPagesAndChangelogCompressed) {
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
      {&cli, "./usr/share/man/man1/tolvar.1.gz"},
      {&cli, "./usr/share/man/man1/brisa-sim.1.gz"},
      {&cli, "./usr/share/bash-completion/completions/tolvar"},
      {&cli, "./usr/share/zsh/vendor-completions/_tolvar"},
      {&cli, "./usr/share/doc/tolvar/copyright"},
      {&cli, "./usr/share/doc/tolvar/changelog.gz"},
      {&gui, "./usr/bin/Tolvar_Programmer -> ../lib/tolvar/Tolvar_Programmer"},
      {&gui, "./usr/bin/TolvarSetup -> ../lib/tolvar/TolvarSetup"},
      {&gui, "./usr/lib/tolvar/libHexEdit.so"},
      {&gui, "./usr/lib/tolvar/libTolvarForm.so"},
      {&gui, "./usr/share/applications/example.tolvar.Programmer.desktop"},
      {&gui, "./usr/share/metainfo/example.tolvar.Programmer.metainfo.xml"},
      {&gui, "./usr/share/man/man1/Tolvar_Programmer.1.gz"},
      {&gui, "./usr/share/man/man1/TolvarSetup.1.gz"},
      {&gui, "./usr/share/doc/tolvar-gui/copyright"},
      {&gui, "./usr/share/doc/tolvar-gui/changelog.gz"},
  };
  for (const Holds& h : holds) {
    const std::string& files = h.deb == &cli ? cliFiles : guiFiles;
    const std::string& other = h.deb == &cli ? guiFiles : cliFiles;
    EXPECT_TRUE(has(files, h.path)) << h.path << "\n" << files;
    EXPECT_FALSE(has(other, h.path)) << h.path << " is in both packages";
  }
  for (const std::string& files : {cliFiles, guiFiles}) {
    for (const std::string& line : lines(files))
      if (has(line, "/share/man/")) {
        EXPECT_TRUE(line.ends_with(".gz") || line.ends_with("/")) << line;
      }
  }

  // The changelog's entry is this version's; the manual pages and the
  // metainfo carry its date.
  const std::string changelog = run("gzip -dc " + quote(root / "usr/share/doc/tolvar/changelog.gz"));
  ASSERT_EQ(changelog.rfind("tolvar (" + version + ") ", 0), 0u) << changelog;
  // The trailer line: " -- NAME <ADDRESS>  Tue, 15 Dec 2026 00:00:00 +0000".
  const size_t trailer = changelog.find("\n -- ");
  const size_t at = changelog.find(">  ", trailer);
  ASSERT_NE(at, std::string::npos) << changelog;
  const std::string when = changelog.substr(at + 3, changelog.find('\n', at) - at - 3);
  const std::string date = run("date -u +%Y-%m-%d -d " + quote(when));
  ASSERT_EQ(date.size(), 11u) << when << ": " << date;
  const std::string day = date.substr(0, 10);
  for (const char* page : {"tolvar", "brisa-sim", "Tolvar_Programmer", "TolvarSetup"}) {
    const std::string text = run("gzip -dc " + quote(root / "usr/share/man/man1" / (std::string(page) + ".1.gz")));
    EXPECT_TRUE(has(text, " 1 \"" + day + "\" \"Tolvar " + version + "\"")) << page << ": " << text.substr(0, 120);
  }
  EXPECT_TRUE(has(slurp(root / "usr/share/metainfo/example.tolvar.Programmer.metainfo.xml"),
                  "<release version=\"" + version + "\" date=\"" + day + "\"/>"));
}

TEST_F(PackageTest, EveryProgramInThePackagesAnswersVersionWithoutADisplay) {
  // A window program that opened its window would wait there: timeout ends it.
  for (const char* program : {"tolvar", "brisa-sim", "Tolvar_Programmer", "TolvarSetup"}) {
    SCOPED_TRACE(program);
    bool ok = false;
    const std::string answer =
        run("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH timeout 20 " +
                quote(root / "usr/bin" / program) + " --version",
            &ok);
    EXPECT_TRUE(ok) << answer;
    EXPECT_EQ(answer, std::string(program) + " " + version + "\n");
  }
}

TEST_F(PackageTest, LintianFindsNoErrorAndNoWarning) {
  const std::string report = run("lintian -EviIL +pedantic --tag-display-limit 0 " + quote(cli) + " " + quote(gui));
  ASSERT_TRUE(has(report, "N: ")) << "lintian did not run: " << report;
  std::string findings;
  for (const std::string& line : lines(report))
    if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) findings += line + "\n";
  EXPECT_EQ(findings, "") << report;
}

// Packaging the same tree again gives the same bytes: every time stamp in the
// packages is the time of the last commit, not the time they were made.
TEST_F(PackageTest, ASecondPackagingOfTheSameTreeGivesTheSameBytes) {
  sleep(1);  // a second apart at least, so that the time of day would show
  bool ok = false;
  const std::string again = pack(dir / "again", &ok);
  ASSERT_TRUE(ok) << again;
  for (const fs::path* deb : {&cli, &gui}) {
    const fs::path second = dir / "again" / deb->filename();
    ASSERT_TRUE(fs::is_regular_file(second)) << again;
    EXPECT_TRUE(slurp(*deb) == slurp(second)) << deb->filename() << " differs from its second packaging";
  }
  const std::string source = std::string(TOLVAR_FIXTURES) + "/../..";
  const std::string commit = run("git -C " + quote(source) + " log -1 --format=%ct", &ok);
  if (!ok) GTEST_SKIP() << "not a git checkout: " << commit;
  const std::string stamps = run("dpkg-deb --fsys-tarfile " + quote(cli) + " | tar -t -v --full-time --utc | awk '{ print $4 \" \" $5 }' | sort -u | xargs -I@ date -u -d @ +%s");
  EXPECT_EQ(stamps, commit);
}

}  // namespace
