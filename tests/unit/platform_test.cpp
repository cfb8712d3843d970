#include <gtest/gtest.h>

#include <filesystem>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/instance_lock.h"
#include "platform/module.h"
#include "platform/resources.h"
#include "platform/settings.h"
#include "platform/ui.h"

namespace tolvar {
namespace {

std::filesystem::path tempFolder(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / ("tolvar-test-" + std::to_string(getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(Settings, RoundTripsIntsStringsAndBinaryAcrossInstances) {
  auto dir = tempFolder("settings");
  {
    Settings s(dir / "a" / "Tolvar_Programmer.ini");
    EXPECT_EQ(s.getInt("Settings", "BodyID", -1), -1);
    EXPECT_EQ(s.setInt("Settings", "BodyID", 44), 0u);
    EXPECT_EQ(s.setString("Settings", "LoadPath", "C:\\x y\\file.hex\nline"), 0u);
    EXPECT_EQ(s.setBinary("Settings", "pOR", {0xFE, 0x00, 0xFF}), 0u);
  }
  Settings s(dir / "a" / "Tolvar_Programmer.ini");
  EXPECT_EQ(s.getInt("Settings", "BodyID"), 44);
  EXPECT_EQ(s.getString("Settings", "LoadPath"), "C:\\x y\\file.hex\nline");
  EXPECT_EQ(s.getBinary("Settings", "pOR"), (std::vector<uint8_t>{0xFE, 0x00, 0xFF}));
  EXPECT_FALSE(s.getInt("Other", "BodyID"));
  // No temporary file is left beside the store.
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir / "a")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  std::filesystem::remove_all(dir);
}

TEST(Settings, ApplicationStoreLivesUnderXdgConfigHome) {
  auto dir = tempFolder("xdg");
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  Settings s = Settings::forApplication(kCompanyKey, "TolvarSetup");
  EXPECT_EQ(s.file(), dir / "Local AppWizard-Generated Applications" / "TolvarSetup.ini");
  unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(dir);
}

TEST(Errors, ErrnoMapsOntoSystemNumbers) {
  EXPECT_EQ(errorFromErrno(ENOENT), 2u);
  EXPECT_EQ(errorFromErrno(EACCES), 5u);
  EXPECT_EQ(errorFromErrno(ENOMEM), 8u);
  EXPECT_EQ(errorFromErrno(ETIMEDOUT), 1460u);
  for (uint32_t code : {2u, 5u, 8u, 13u, 21u, 258u, 1168u}) EXPECT_FALSE(errorMessage(code).empty()) << code;
  EXPECT_TRUE(errorMessage(0xDEAD).empty());
}

TEST(Ui, SystemErrorBoxShowsTheCodeInItsCaption) {
  ScriptedUi ui;
  ui.systemErrorBox(126);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].box.caption, "Error Code = 0x0000007E");
  EXPECT_EQ(ui.boxes[0].box.text, errorMessage(126));
  EXPECT_EQ(ui.boxes[0].box.icon, Icon::Error);
  EXPECT_FALSE(ui.boxes[0].box.owned);
}

TEST(VirtualClock, WaitsCostNoRealTime) {
  VirtualClock clock;
  Event e(true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(clock.waitEvent(e, 30000));
  clock.sleepMs(500);
  EXPECT_EQ(clock.tickMs(), 30500u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  e.set();
  EXPECT_TRUE(clock.waitEvent(e, 30000));
  EXPECT_EQ(clock.tickMs(), 30500u);
  EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>{500});
}

TEST(InstanceLock, SecondHolderIsRefusedAndTheLockDiesWithItsHolder) {
  std::string name = "tolvar-test-lock-" + std::to_string(getpid());
  InstanceLock::Result r;
  auto first = InstanceLock::acquire(name, &r);
  ASSERT_TRUE(first);
  EXPECT_EQ(r, InstanceLock::Result::Acquired);
  EXPECT_FALSE(InstanceLock::acquire(name, &r));
  EXPECT_EQ(r, InstanceLock::Result::AlreadyRunning);
  first.reset();
  EXPECT_TRUE(InstanceLock::acquire(name, &r));
}

TEST(CodePage, AnsiRoundTripAndUnmappable) {
  setenv("TOLVAR_ANSI_CODEPAGE", "CP1252", 1);
  EXPECT_EQ(utf8ToAnsi("caf\xC3\xA9.hex"), std::string("caf\xE9.hex"));
  EXPECT_EQ(ansiToUtf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(utf8ToAnsi("\xE7\xA8\x8B.bin"), "?.bin");
  EXPECT_EQ(toUtf8(toUtf16("\xE7\xAE\x80\xE4\xBD\x93 ok")), "\xE7\xAE\x80\xE4\xBD\x93 ok");
  unsetenv("TOLVAR_ANSI_CODEPAGE");
}

TEST(Resources, OwnTableCarriesVersionAndString101) {
  auto s = ownResource("STRING", 101);
  ASSERT_TRUE(s);
  EXPECT_EQ(std::string(s->begin(), s->end()), "\xE9\x97\x9C\xE6\x96\xBC Tolvar_Programmer(&A)...");
  auto v = tableVersion(ownResources());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->part[0], 1);
  EXPECT_EQ(v->part[1], 4);
}

TEST(Module, LoadsTheDriverLibraryAndReadsItsVersionAndResources) {
  std::filesystem::path lib = std::filesystem::path(TOLVAR_BIN_DIR) / libraryFileName("M0Plus_Brisa");
  uint32_t err = 1;
  auto m = Module::load(lib, &err);
  ASSERT_TRUE(m) << err;
  auto v = m->fileVersion();
  ASSERT_TRUE(v);
  EXPECT_GE(v->mostSignificant(), 0x00010003u);
  Version note;
  EXPECT_EQ(readElfVersionNote(lib, &note), 0u);
  EXPECT_EQ(note, *v);
  EXPECT_FALSE(Module::load("/nonexistent/libX.so", &err));
  EXPECT_EQ(err, 126u);
}

}  // namespace
}  // namespace tolvar
