// tolvar-test-timeout: 600
// The IDE integration checked by a real Wine: one prefix made by wineboot in
// the test's folder, without a display, for every test of this file.
// - A running wineserver of the prefix is seen (its lock), and install and
//   uninstall change nothing while it runs; status says what it shows may be
//   overwritten.
// - An IDE below C:\Keil_µ (TOOLS.INI in code page 1252): tolvar setup puts
//   the files where Wine finds them, Wine's own registry reader gives the
//   Tools-menu command, and Wine starts that command as the IDE does, with
//   the code file as a Windows path ("$D #H"); the programmer (offscreen,
//   --print-loaded) says which file it loaded. Uninstall leaves nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/wine_server.h"
#include "text/utf8.h"
#include "../unit/setup_fixtures.h"

namespace tolvar::setup {
namespace {

using namespace testing;

struct Result {
  int status = -1;
  std::string output;  // stdout and stderr
};

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class WineIde : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(tempFolder("wine-ide"));
    fs::create_directories(*root_ / "tmp");
    fs::create_directories(*root_ / "run");
    fs::permissions(*root_ / "run", fs::perms::owner_all);
    // Wine keeps its server folder below TMPDIR; this process looks there too.
    const char* tmp = std::getenv("TMPDIR");
    savedTmp_ = tmp ? new std::string(tmp) : nullptr;
    setenv("TMPDIR", (*root_ / "tmp").c_str(), 1);
    // The programmer's settings: no update check at start-up.
    writeText(*root_ / "xdg" / "Local AppWizard-Generated Applications" / "Tolvar_Programmer.ini",
              "[Settings]\nCheckVersion=0\n");
    // The IDE's Tools-menu key exists before the setup runs; wineserver -w
    // waits until Wine has written it to user.reg.
    booted_ = run("wineboot -i && wine reg add 'HKCU\\Software\\Wine\\Drivers' /v Graphics /d null /f && "
                  "wine reg add 'HKCU\\Software\\Keil\\\xC2\xB5Vision5\\ToolM' /f && wineserver -w")
                  .status == 0;
  }
  static void TearDownTestSuite() {
    run("wineserver -k");
    fs::remove_all(*root_);
    delete root_;
    if (savedTmp_) setenv("TMPDIR", savedTmp_->c_str(), 1);
    else unsetenv("TMPDIR");
    delete savedTmp_;
  }
  void SetUp() override { ASSERT_TRUE(booted_) << "wineboot could not make a prefix in " << root_->string(); }

  static fs::path prefix() { return *root_ / "wine"; }
  // A shell command with Wine and our programs pointed at the test's folder.
  static Result run(const std::string& command) {
    const fs::path& r = *root_;
    const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= "
                            "LC_ALL=C.UTF-8 TOLVAR_OPENER=true WINEPREFIX=" + quote(prefix().string()) +
                            " TMPDIR=" + quote((r / "tmp").string()) + " XDG_CONFIG_HOME=" + quote((r / "xdg").string()) +
                            " XDG_RUNTIME_DIR=" + quote((r / "run").string());
    // Into a file, not a pipe: the processes Wine leaves running for a few
    // seconds would hold a pipe open.
    const fs::path out = r / "out.txt";
    Result result;
    const int status = std::system((env + " sh -c " + quote(command) + " >" + quote(out.string()) + " 2>&1 </dev/null").c_str());
    result.output = readText(out);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }
  static Result tolvar(const std::string& args) {
    return run(quote(std::string(TOLVAR_BIN_DIR) + "/tolvar") + " setup " + args);
  }

  // Waits until the prefix's wineserver is (or is no longer) running.
  static bool waitForServer(bool running) {
    for (int i = 0; i < 400; ++i) {
      if (wineServerState(prefix()).running == running) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // An IDE in the prefix's folder C:\<name>, its TOOLS.INI naming the folder
  // as <inFile>; the file's bytes.
  static std::string makeIde(const std::string& name, const std::string& inFile) {
    const fs::path mdk = prefix() / "drive_c" / name;
    fs::create_directories(mdk / "ARM");
    std::string ini = readText(fs::path(TOLVAR_FIXTURES) / "setup" / "TOOLS.INI");
    for (size_t at; (at = ini.find("Keil_v5")) != std::string::npos;) ini.replace(at, 7, inFile);
    writeText(mdk / "TOOLS.INI", ini);
    writeBytes(mdk / "UV4" / "UV4.exe", buildPe(Version{{5, 38, 0, 0}}));
    return ini;
  }

  // Wine's own reading of a Tools-menu value (reg export writes UTF-16).
  static std::string toolsMenuValue(const std::string& name) {
    const fs::path out = *root_ / "toolm.reg";
    fs::remove(out);
    if (run("wine reg export 'HKCU\\Software\\Keil\\\xC2\xB5Vision5\\ToolM' " + quote("Z:" + out.string()) + " /y")
            .status != 0)
      return "<no key>";
    const std::string bytes = readText(out);
    std::u16string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text += char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
    const std::string utf8 = toUtf8(text), key = "\"" + name + "\"=\"";
    const size_t at = utf8.find(key);
    if (at == std::string::npos) return "<missing>";
    std::string value;
    for (size_t i = at + key.size(); i < utf8.size() && utf8[i] != '"'; ++i) {
      if (utf8[i] == '\\') ++i;
      value += utf8[i];
    }
    return value;
  }

  // The parts of the test, in the one prefix.
  void whileWineRuns();
  void nonAsciiFolder();

  static fs::path* root_;
  static std::string* savedTmp_;
  static bool booted_;
};

fs::path* WineIde::root_ = nullptr;
std::string* WineIde::savedTmp_ = nullptr;
bool WineIde::booted_ = false;

// While Wine runs, install and uninstall change nothing and status says so.
void WineIde::whileWineRuns() {
  const std::string ini = makeIde("Keil_busy", "Keil_busy");
  const std::string mdk = "--mdk " + quote((prefix() / "drive_c" / "Keil_busy").string());
  ASSERT_TRUE(waitForServer(false));
  EXPECT_FALSE(wineServerState(prefix()).running);

  ASSERT_EQ(run("wineserver -p").status, 0);
  ASSERT_TRUE(waitForServer(true));
  // Wine's server folder lies below TMPDIR, in the folder the prefix's file
  // "wineserver" names.
  const WineServerState state = wineServerState(prefix());
  EXPECT_EQ(state.lockFile.parent_path().parent_path().parent_path(), *root_ / "tmp");
  EXPECT_EQ(state.lockFile.parent_path().parent_path().filename().string(), readText(prefix() / "wineserver"));
  const std::string reg = readText(prefix() / "user.reg");

  for (const char* verb : {"install", "uninstall"}) {
    Result r = tolvar(std::string(verb) + " " + mdk);
    EXPECT_EQ(r.status, 1) << verb << ": " << r.output;
    EXPECT_NE(r.output.find("Wine is running in " + prefix().string()), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("close the IDE, then `wineserver -k`"), std::string::npos) << r.output;
    EXPECT_EQ(readText(prefix() / "drive_c" / "Keil_busy" / "TOOLS.INI"), ini) << verb;
    EXPECT_EQ(readText(prefix() / "user.reg"), reg) << verb;
    EXPECT_FALSE(fs::exists(prefix() / "drive_c" / "Keil_busy" / "ARM" / "zentrio")) << verb;
  }
  Result st = tolvar("status " + mdk);
  EXPECT_EQ(st.status, 0) << st.output;
  EXPECT_NE(st.output.find("what is shown here may be overwritten"), std::string::npos) << st.output;

  ASSERT_EQ(run("wineserver -k").status, 0);
  ASSERT_TRUE(waitForServer(false));
  st = tolvar("status " + mdk);
  EXPECT_EQ(st.output.find("may be overwritten"), std::string::npos) << st.output;
  fs::remove_all(prefix() / "drive_c" / "Keil_busy");
}

// An IDE below a folder whose name is not ASCII is installed where Wine
// looks, and Wine starts the programmer on the code file.
void WineIde::nonAsciiFolder() {
  // C:\Keil_µ: Wine's folder name is UTF-8, TOOLS.INI holds 0xB5 (code page 1252).
  const std::string folder = "Keil_\xC2\xB5";
  const std::string ini = makeIde(folder, "Keil_\xB5");
  const fs::path mdkFolder = prefix() / "drive_c" / folder;
  const std::string mdk = "--mdk " + quote(mdkFolder.string());
  ASSERT_TRUE(waitForServer(false));

  Result r = tolvar("install " + mdk);
  ASSERT_EQ(r.status, 0) << r.output;
  const fs::path driver = mdkFolder / "ARM" / "zentrio" / "M0Plus_Brisa";
  for (const auto& f : shippedFiles()) EXPECT_TRUE(fs::is_regular_file(driver / f)) << f;
  size_t folders = 0;
  for (const auto& e : fs::directory_iterator(prefix() / "drive_c")) folders += e.path().filename().string().rfind("Keil", 0) == 0;
  EXPECT_EQ(folders, 1u);
  const std::string installed = readText(mdkFolder / "TOOLS.INI");
  EXPECT_NE(installed.find("PATH=\"C:\\Keil_\xB5\\ARM\\\""), std::string::npos);
  EXPECT_EQ(installed.find("\xC2"), std::string::npos);
  const std::string command = toolsMenuValue("Mex0");
  EXPECT_EQ(command, "C:\\" + folder + "\\ARM\\zentrio\\M0Plus_Brisa\\Tolvar_Programmer");
  EXPECT_EQ(toolsMenuValue("Mag0"), "$D #H");
  Result st = tolvar("status " + mdk);
  EXPECT_NE(st.output.find("Tolvar_Programmer: present\n  libHexEdit.so: present\n  libM0Plus_Brisa.so: present"),
            std::string::npos)
      << st.output;
  EXPECT_NE(st.output.find("Tools menu: entry 0 starts " + command + " (present)"), std::string::npos) << st.output;

  // Wine starts the registered command as the IDE's Tools menu does, with
  // "$D #H" expanded: the part, then the code file as a Windows path.
  fs::create_directories(prefix() / "drive_c" / "proj");
  const fs::path sample = fs::path(TOLVAR_FIXTURES).parent_path().parent_path() / "samples" / "blink.hex";
  fs::copy_file(sample, prefix() / "drive_c" / "proj" / "blinky.hex", fs::copy_options::overwrite_existing);
  fs::create_directories(*root_ / "outside");
  fs::copy_file(sample, *root_ / "outside" / "blinky.hex", fs::copy_options::overwrite_existing);
  std::string zPath = "Z:" + fs::canonical(*root_ / "outside" / "blinky.hex").string();
  std::replace(zPath.begin(), zPath.end(), '/', '\\');
  const std::string realPrefix = fs::canonical(prefix()).string();
  struct Start {
    std::string file;
    std::string shown;  // the path pane
  } starts[] = {
      {"C:\\proj\\blinky.hex", realPrefix + "/drive_c/proj/blinky.hex"},
      {zPath, fs::canonical(*root_ / "outside" / "blinky.hex").string()},
      {"D:\\proj\\blinky.hex", "Can't find D:\\proj\\blinky.hex (here " + realPrefix +
                                   "/dosdevices/d:/proj/blinky.hex): the Wine prefix has no drive D:"},
  };
  int n = 0;
  for (const auto& s : starts) {
    // Wine hands the Linux program its own process and returns: its output
    // is complete once the last line is there.
    const fs::path out = *root_ / ("start-" + std::to_string(n++) + ".txt");
    Result p = run("wine " + quote(command) + " -platform offscreen --print-loaded ZR32K1A " + quote(s.file) + " >" +
                   quote(out.string()) + " 2>&1");
    EXPECT_EQ(p.status, 0) << s.file << ": " << p.output;
    std::string text;
    for (int i = 0; i < 600 && (text = readText(out)).find("checksum: ") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(text.find("file: " + s.shown + "\n"), std::string::npos) << s.file << ": " << text;
    const bool loads = s.shown[0] == '/';
    EXPECT_EQ(text.find("size: \n") == std::string::npos, loads) << s.file << ": " << text;
  }
  // The programmer has ended; Wine's server ends a few seconds after it.
  ASSERT_EQ(run("wineserver -w").status, 0);

  r = tolvar("uninstall " + mdk);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(fs::exists(driver));
  EXPECT_EQ(readText(mdkFolder / "TOOLS.INI"), ini);
  EXPECT_EQ(toolsMenuValue("Mex0"), "<missing>");
  folders = 0;
  for (const auto& e : fs::directory_iterator(prefix() / "drive_c")) folders += e.path().filename().string().rfind("Keil", 0) == 0;
  EXPECT_EQ(folders, 1u);
  fs::remove_all(mdkFolder);
}

// One prefix for both: wineboot takes the most time of this test.
TEST_F(WineIde, RunningWineAndANonAsciiFolderAndTheToolsMenuStart) {
  {
    SCOPED_TRACE("Wine running");
    whileWineRuns();
  }
  SCOPED_TRACE("C:\\Keil_\xC2\xB5");
  nonAsciiFolder();
}

}  // namespace
}  // namespace tolvar::setup
