/*
 * Drives startProgrammer through complete start-ups against a throwaway install in the temp
 * folder, with scripted message boxes and a recorded update check. Each test arranges libraries,
 * lock, settings or paths, calls run(), then judges the returned Startup or the boxes that were
 * shown. Boxes pile up in the fixture across runs, so they are cleared before the next refusal is
 * inspected. The runs of one test share a lock name, so a Startup still alive makes the next run
 * fail.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/instance_lock.h"
#include "platform/module.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "programmer/shell/startup.h"

namespace tolvar::programmer {
namespace {

namespace fs = std::filesystem;

const fs::path kBin = TOLVAR_BIN_DIR;

// A folder holding a copy of the programmer's libraries, as an install would.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Process id and test name keep parallel test processes apart.
    root = fs::temp_directory_path() / ("tolvar-startup-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(root);
    exeDir = root / "install" / "bin";
    fs::create_directories(exeDir);
    settings = std::make_unique<Settings>(root / "settings.ini");
    lockName = "tolvar-test-" + std::to_string(getpid()) + "-" + name;
  }
  void TearDown() override { fs::remove_all(root); }

  void install(const std::string& baseName, const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(kBin / libraryFileName(baseName), folder / libraryFileName(baseName),
                  fs::copy_options::overwrite_existing);
  }
  void installBoth() {
    install("HexEdit", exeDir);
    install("M0Plus_Brisa", exeDir);
  }
  std::optional<Startup> run(std::vector<std::string> args = {}) {
    // The program path is built from exeDir on each call, so a test can move the install between
    // runs.
    StartupEnvironment env{ui, *settings, texts, exeDir / "Tolvar_Programmer", std::move(args)};
    env.lockName = lockName;
    // Keeps the driver search inside the temp tree, so a driver elsewhere on the machine cannot
    // change the result.
    env.searchRoot = root;
    env.updateCheck = [this](int mode) { updateModes.push_back(mode); };
    return startProgrammer(env);
  }
  // The one box shown, as (text, caption).
  std::pair<std::string, std::string> onlyBox() const {
    // ASSERT_EQ needs a void function, so a wrong count is only recorded here and the empty case
    // returns before boxes[0] is read.
    EXPECT_EQ(ui.boxes.size(), 1u);
    if (ui.boxes.empty()) return {};
    return {ui.boxes[0].box.text, ui.boxes[0].box.caption};
  }

  fs::path root, exeDir;
  std::string lockName;
  ScriptedUi ui;
  TextTable texts;
  std::unique_ptr<Settings> settings;
  std::vector<int> updateModes;
};

// Rewrites the version note of a copied library (name "Tolvar", four 16-bit parts).
void patchVersionNote(const fs::path& file, uint16_t major, uint16_t minor) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::string name("Tolvar\0\0", 8);
  // The pattern is the note header in little-endian words: name size 7 (with its zero),
  // description size 8, type 1; then the name padded to 8 bytes. The version follows, so major and
  // minor start 20 bytes past the match.
  size_t at = bytes.find(std::string("\x07\0\0\0\x08\0\0\0\x01\0\0\0", 12) + name);
  ASSERT_NE(at, std::string::npos);
  at += 12 + 8;
  // A file stream needs a seek between reading and writing. Reading through buffer iterators
  // leaves the stream state good, so no clear() is needed.
  f.seekp(std::streamoff(at));
  // Low byte first: 1.2 becomes 01 00 02 00. The last two parts stay as built.
  const char version[4] = {char(major), char(major >> 8), char(minor), char(minor >> 8)};
  f.write(version, 4);
}

TEST_F(StartupTest, StartsWithBothLibrariesAndReadsTheCommandLine) {
  installBoth();
  auto s = run({"ZR32K1A", "/home/user/my", "code.hex"});
  ASSERT_TRUE(s);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(s->hexEdit && s->driver && s->instanceLock);
  EXPECT_EQ(s->driver->path(), exeDir / "libM0Plus_Brisa.so");
  EXPECT_EQ(s->commandLine.partName, "ZR32K1A");
  // Arguments after the part name are joined with one space, which restores a path that was split
  // at its blank.
  EXPECT_EQ(s->commandLine.codeFile, "/home/user/my code.hex");
  EXPECT_TRUE(s->driver->resource("FW", 5002));
  // Gives the lock back, without which the second run below would be refused.
  s->exit();
  EXPECT_FALSE(s->hexEdit || s->driver || s->instanceLock);
  // With exactly one argument the loader mode is set and nothing else taken.
  auto one = run({"ZR32K1A"});
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->commandLine.loaderMode);
  EXPECT_EQ(one->commandLine.partName, "");
}

TEST_F(StartupTest, EachMissingOrRejectedLibraryEndsWithItsBox) {
  // No hex view library: the system-error box.
  EXPECT_FALSE(run());
  auto [text, caption] = onlyBox();
  EXPECT_TRUE(caption.starts_with("Error Code = 0x")) << caption;
  EXPECT_FALSE(ui.boxes[0].box.owned);

  // No driver library anywhere below the search root.
  ui.boxes.clear();
  // The folder gains one library at a time, so each run gets one step further before it is
  // refused.
  install("HexEdit", exeDir);
  EXPECT_FALSE(run());
  EXPECT_EQ(onlyBox().second, "Error Code = 0x00000002");

  // A driver library older than 1.3.
  ui.boxes.clear();
  install("M0Plus_Brisa", exeDir);
  patchVersionNote(exeDir / "libM0Plus_Brisa.so", 1, 2);
  EXPECT_FALSE(run());
  EXPECT_EQ(onlyBox(), std::make_pair(std::string("This version of dll is not correspond to the application !"),
                                      std::string("Error !")));
  EXPECT_EQ(ui.boxes[0].box.icon, Icon::Error);

  // 1.3 itself and anything newer are accepted.
  for (auto [major, minor] : {std::pair{1, 3}, {2, 0}}) {
    ui.boxes.clear();
    // The version is not part of the searched pattern, so the same copy can be patched repeatedly.
    patchVersionNote(exeDir / "libM0Plus_Brisa.so", uint16_t(major), uint16_t(minor));
    EXPECT_TRUE(run()) << major << "." << minor;
    EXPECT_TRUE(ui.boxes.empty());
  }
}

TEST_F(StartupTest, TheDriverIsFoundInTheTreeAroundTheProgram) {
  install("HexEdit", exeDir);
  // Not beside the program: in a sibling folder of a parent, under another case.
  install("M0Plus_Brisa", root / "install" / "share" / "drivers");
  // Only the case differs from the wanted name; the path that comes back must keep the spelling on
  // disk.
  fs::rename(root / "install" / "share" / "drivers" / "libM0Plus_Brisa.so",
             root / "install" / "share" / "drivers" / "LIBm0plus_brisa.SO");
  auto s = run();
  ASSERT_TRUE(s) << (ui.boxes.empty() ? "" : ui.boxes[0].box.caption);
  EXPECT_EQ(s->driver->path(), root / "install" / "share" / "drivers" / "LIBm0plus_brisa.SO");

  auto found = locateLibrary(exeDir, "libM0Plus_Brisa.so", root);
  EXPECT_EQ(found, root / "install" / "share" / "drivers" / "LIBm0plus_brisa.SO");
  EXPECT_FALSE(locateLibrary(exeDir, "libNothing.so", root));
}

TEST_F(StartupTest, OnlyOneCopyRunsAndAStaleLockFileDoesNotCount) {
  installBoth();
  {
    InstanceLock::Result result;
    // Held to the end of the block. The lock refuses a second holder even within one process,
    // which lets one test play both copies.
    auto first = InstanceLock::acquire(lockName, &result);
    ASSERT_EQ(result, InstanceLock::Result::Acquired);
    EXPECT_FALSE(run());
    EXPECT_EQ(onlyBox(), std::make_pair(std::string("There is another application running"), std::string("Error")));
    EXPECT_EQ(ui.boxes[0].box.icon, Icon::Error);
  }
  // The first copy has ended (as a crashed run would): its lock file may stay
  // behind, but start-up goes on.
  ui.boxes.clear();
  auto s = run();
  ASSERT_TRUE(s);
  EXPECT_TRUE(ui.boxes.empty());
  // While this copy runs, a second one is refused.
  EXPECT_FALSE(run());
  EXPECT_EQ(ui.boxes.size(), 1u);
}

TEST_F(StartupTest, CheckVersionDecidesTheStartUpUpdateCheck) {
  installBoth();
  struct Case {
    std::optional<int> stored;
    bool checks;
    std::optional<int> after;
  };
  // A missing value or a 2 triggers the check and is stored as 1; a 0 skips the check and stays 0.
  for (const Case& c : {Case{std::nullopt, true, 1}, Case{2, true, 1}, Case{1, true, 1}, Case{0, false, 0}}) {
    settings->remove("Settings", "CheckVersion");
    if (c.stored) settings->setInt("Settings", "CheckVersion", *c.stored);
    updateModes.clear();
    ASSERT_TRUE(run());
    EXPECT_EQ(updateModes, c.checks ? std::vector<int>{1} : std::vector<int>{});
    EXPECT_EQ(settings->getInt("Settings", "CheckVersion"), c.after);
  }
}

TEST_F(StartupTest, OverlongPathsEndStartUp) {
  installBoth();
  // Joined with a space the path has 200 + 1 + 60 = 261 characters, though each piece alone is
  // shorter.
  EXPECT_FALSE(run({"ZR32K1A", std::string(200, 'a'), std::string(60, 'b')}));
  EXPECT_EQ(onlyBox(), std::make_pair(std::string("The path of the file is too long !"), std::string()));

  // The program itself in a folder whose path fills the buffer.
  ui.boxes.clear();
  // Each step adds 61 characters until there are at least 270. Several short names are used
  // because common file systems limit one name to 255 bytes.
  fs::path deep = root;
  while (deep.string().size() < 270) deep /= std::string(60, 'd');
  exeDir = deep;
  installBoth();
  EXPECT_FALSE(run());
  EXPECT_EQ(onlyBox().first, "The length of the path of the exe file is too long !");
}

}  // namespace
}  // namespace tolvar::programmer
