/*
 * Exercises the search for a newer release, from parsing the published version file to prompting
 * and opening the download page. The fixture joins a local HTTP server, a scripted UI, a recording
 * shell and a settings file in one UpdateServices; runUpdateCheck is then judged by the boxes
 * shown, the addresses opened, the CheckVersion value and the requests received. The programmer
 * and the setup have separate overloads, since they compare versions differently and only the
 * setup reports failures, through a hook. Tests set the UI's answer before a check that prompts,
 * and put back environment variables they change, because those belong to the whole process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/update_check.h"
#include "common/version_file.h"
#include "platform/errors.h"
#include "setup/product_version.h"
#include "update_test_server.h"

namespace tolvar {
namespace {

using testing::LocalHttpServer;

// Stands in for the desktop: addresses are kept in the order they were opened and nothing is
// launched.
struct RecordingShell : Shell {
  void open(const std::string& target) override { opened.push_back(target); }
  std::vector<std::string> opened;
};

std::string versionFile(const std::string& version, const std::string& url = "https://example.test/get") {
  return "[Other]\r\nVersion=9.9.9.9\r\n\r\n[OCDM0Plus_Brisa]\r\nVersion=" + version + "\r\nURL=" + url + "\r\n";
}

// Adds the byte-order mark FF FE and a zero high byte after each character, so 'V' becomes 56 00.
// That is valid UTF-16LE for ASCII input only.
std::string utf16le(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// The parts are 16 bits wide, so tests can pass numbers such as 260 that do not fit the 8 bits a
// packed version has for them.
Version v(uint16_t a, uint16_t b, uint16_t c, uint16_t d) { return Version{{a, b, c, d}}; }

// ---- The version file ----

TEST(VersionFile, ProfileValuesAreFoundAsThePrivateProfileReadsThem) {
  struct Case {
    const char* what;
    std::string text;
    const char* key;
    // Size in the private-profile sense, one more than the characters that fit: with 32, a value
    // of forty digits comes back as 31 and is marked truncated.
    size_t chars;
    // Needed beside value, because a missing key and an empty one both give "".
    bool found;
    std::string value;
    bool truncated;
  } cases[] = {
      {"plain", "[OCDM0Plus_Brisa]\nVersion=1.2.3.4\n", "Version", 32, true, "1.2.3.4", false},
      {"names in any case, blanks and CRLF", "[ ocdm0plus_brisa ]\r\n  version =  1.2 \r\n", "Version", 32, true, "1.2", false},
      {"quotes removed", "[OCDM0Plus_Brisa]\nURL=\"http://a.test/x\"\n", "URL", 260, true, "http://a.test/x", false},
      {"comment line skipped", "[OCDM0Plus_Brisa]\n;Version=0.0\nVersion=2\n", "Version", 32, true, "2", false},
      {"other section only", "[Other]\nVersion=1\n", "Version", 32, false, "", false},
      {"key before any section", "Version=1\n[OCDM0Plus_Brisa]\nURL=x\n", "Version", 32, false, "", false},
      {"first section of the name", "[OCDM0Plus_Brisa]\nURL=a\n[OCDM0Plus_Brisa]\nVersion=7\n", "Version", 32, false, "", false},
      {"first key of the name", "[OCDM0Plus_Brisa]\nVersion=1\nVersion=2\n", "Version", 32, true, "1", false},
      {"empty value", "[OCDM0Plus_Brisa]\nVersion=\n", "Version", 32, true, "", false},
      {"cut to 31 characters", "[OCDM0Plus_Brisa]\nVersion=" + std::string(40, '1') + "\n", "Version", 32, true,
       std::string(31, '1'), true},
      {"UTF-8 mark", "\xEF\xBB\xBF[OCDM0Plus_Brisa]\nVersion=4\n", "Version", 32, true, "4", false},
      {"UTF-16LE text", utf16le("[OCDM0Plus_Brisa]\r\nVersion=5.1\r\n"), "Version", 32, true, "5.1", false},
  };
  for (const Case& c : cases) {
    ProfileString s = readProfileString(c.text, kVersionSection, c.key, c.chars);
    EXPECT_EQ(s.found, c.found) << c.what;
    EXPECT_EQ(s.value, c.value) << c.what;
    EXPECT_EQ(s.truncated, c.truncated) << c.what;
  }
}

TEST(VersionFile, DottedVersionsReadMissingPartsAsZero) {
  using P = std::array<uint32_t, 4>;
  struct Case {
    const char* text;
    // Reading a part stops at the first non-digit, so "2a" is 2 and "b" is 0. A number too large
    // for 32 bits sticks at UINT32_MAX instead of wrapping, and a fifth part is dropped.
    P parts;
  } cases[] = {
      {"1.2.3.4", {1, 2, 3, 4}},     {"3.1", {3, 1, 0, 0}},          {"", {0, 0, 0, 0}},
      {"1.2.3.4.5", {1, 2, 3, 4}},   {"1..3", {1, 0, 3, 0}},         {" 7. 8", {7, 8, 0, 0}},
      {"2a.b.300", {2, 0, 300, 0}},  {"99999999999.1", {UINT32_MAX, 1, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseDottedVersion(c.text), c.parts) << c.text;
  // Packing keeps the low 8 bits of a part: 259 - 256 = 3, with no carry into the 2 before it.
  EXPECT_EQ(packVersion(1, 2, 259, 4), 0x01020304u);
  // 300 - 256 = 44, and 511 keeps 255.
  EXPECT_EQ(packedVersionText(packVersion(300, 2, 3, 511)), "44.2.3.255");
}

TEST(UpdateCheck, OnlyWebAddressesAreOpened) {
  struct Case {
    const char* address;
    bool opened;
  } cases[] = {
      {"http://a.test/x", true},  {"HTTPS://a.test/x", true}, {"HtTp://a.test", true},
      {"file:///etc/passwd", false}, {"ftp://a.test/x", false}, {"javascript:alert(1)", false},
      {"httpx://a.test", false},  {"http:/a.test", false},    {" http://a.test", false},
      {"", false},                {"/usr/bin/xterm", false},
  };
  for (const Case& c : cases) {
    RecordingShell shell;
    EXPECT_EQ(openWebPage(shell, c.address), c.opened) << c.address;
    // Checked apart from the return value, so that a refused address cannot reach the shell
    // unnoticed.
    EXPECT_EQ(shell.opened.size(), c.opened ? 1u : 0u) << c.address;
  }
}

TEST(UpdateCheck, ServerComesFromTheEnvironmentThenTheSettingsThenTheDefault) {
  // The process id keeps test processes running side by side off each other's file.
  auto file = std::filesystem::temp_directory_path() / ("tolvar-upd-srv-" + std::to_string(getpid()) + ".ini");
  std::filesystem::remove(file);
  Settings settings(file);
  // A variable inherited from the caller would win over the settings and the default.
  unsetenv(kUpdateServerEnv);
  EXPECT_EQ(updateServer(settings, "Settings"), kDefaultUpdateServer);
  EXPECT_TRUE(std::string(kDefaultUpdateServer).starts_with("https://"));
  settings.setString("Settings", "UpdateServer", "https://mirror.test/tools/");
  // The trailing slash is dropped, so appending a path that starts with one gives no double slash.
  EXPECT_EQ(updateServer(settings, "Settings"), "https://mirror.test/tools");
  // Only the named section is consulted; the value stored under "Settings" does not count for
  // "Setting".
  EXPECT_EQ(updateServer(settings, "Setting"), kDefaultUpdateServer);
  // The mirror is still in the settings here, which proves that the environment goes first.
  setenv(kUpdateServerEnv, "http://127.0.0.1:8080", 1);
  EXPECT_EQ(updateServer(settings, "Settings"), "http://127.0.0.1:8080");
  unsetenv(kUpdateServerEnv);
  std::filesystem::remove(file);
}

// ---- The checks against a local server ----

class UpdateCheckTest : public ::testing::Test {
 protected:
  // Gives each test an empty folder, its own settings and a client with short limits. Leftovers of
  // an earlier process with the same id are removed first.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tolvar-update-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "tmp");
    settings_.emplace(dir_ / "settings.ini");
    HttpOptions o;
    o.userAgent = kProgrammerAgent;
    o.connectTimeoutMs = 1000;
    // The test with the silent server waits this long for each of its two checks.
    o.transferTimeoutMs = 500;
    // The setup's limit holds for the programmer's tests too, since both run through this one
    // client.
    o.maxBodyBytes = kSetupVersionFileLimit;
    http_ = createHttpClient(o);
    // services_ points into the other members, so replacing http_ later would leave it dangling.
    // Tests redirect server and tempFolder instead.
    services_.http = http_.get();
    services_.ui = &ui_;
    services_.shell = &shell_;
    services_.settings = &*settings_;
    services_.server = server_.base();
    services_.tempFolder = dir_ / "tmp";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A later call replaces the earlier reply, which the loops over several versions rely on.
  void publish(const std::string& body) { server_.reply(kVersionFilePath, {200, body, ""}); }
  // Returns nullopt when the key was never written, which the tests tell apart from a stored 0 or
  // 1.
  std::optional<int> checkVersion(const char* section = kProgrammerSection) {
    return settings_->getInt(section, kCheckVersionKey);
  }
  // Counts only files whose names begin with ICP; the comparison adds 1 for a match and 0
  // otherwise.
  size_t tempFiles() {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir_ / "tmp"))
      n += e.path().filename().string().starts_with("ICP");
    return n;
  }

  std::filesystem::path dir_;
  LocalHttpServer server_;
  // Optional because the path is known only once SetUp has made the folder.
  std::optional<Settings> settings_;
  std::unique_ptr<HttpClient> http_;
  // Shown boxes pile up in boxes until a test clears them, so tests either clear it or count on
  // from the last index.
  ScriptedUi ui_;
  RecordingShell shell_;
  UpdateServices services_;
};

TEST_F(UpdateCheckTest, ProgrammerPromptsAndTheirAnswers) {
  const std::string startUpPrompt =
      "Your version : 1.2.3.4,\nNew version : 1.2.3.5,\nAn update package is available, do you wnat to download "
      "it?\n\nYes : download now\nNo : stop check when app start up\nCancel : check at next time";
  const std::string manualPrompt =
      "Your version : 1.2.3.4,\nNew version : 1.2.3.5,\nAn update package is available, do you wnat to download "
      "it?\n\nYes : download now\nNo : skip";
  // A manual Yes leads to this fixed page on the server, while a start-up Yes opens the URL from
  // the version file.
  const std::string builtInPage = server_.base() + "/zh-tw/support/downloadDocument/274/979";
  struct Case {
    const char* what;
    int mode;
    Answer answer;
    std::string text;
    Buttons buttons;
    // At start-up, No stores 0 to stop later checks, while Yes and Cancel store 1. A manual No
    // writes nothing, hence nullopt.
    std::optional<int> checkVersion;
    std::vector<std::string> opened;
  } cases[] = {
      {"start-up, Yes", kUpdateStartUp, Answer::Yes, startUpPrompt, Buttons::YesNoCancel, 1, {"https://example.test/get"}},
      {"start-up, No", kUpdateStartUp, Answer::No, startUpPrompt, Buttons::YesNoCancel, 0, {}},
      {"start-up, Cancel", kUpdateStartUp, Answer::Cancel, startUpPrompt, Buttons::YesNoCancel, 1, {}},
      {"manual, Yes", kUpdateManual, Answer::Yes, manualPrompt, Buttons::YesNo, 1, {builtInPage}},
      {"manual, No", kUpdateManual, Answer::No, manualPrompt, Buttons::YesNo, std::nullopt, {}},
  };
  publish(versionFile("1.2.3.5"));
  for (const Case& c : cases) {
    // Without this, the 1 stored by "manual, Yes" would still be there when "manual, No" expects
    // no value.
    settings_->remove(kProgrammerSection, kCheckVersionKey);
    ui_.boxes.clear();
    shell_.opened.clear();
    ui_.answer(c.answer);
    runUpdateCheck(services_, v(1, 2, 3, 4), c.mode);
    // Must be an ASSERT, because boxes[0] is read next.
    ASSERT_EQ(ui_.boxes.size(), 1u) << c.what;
    const MessageBox& box = ui_.boxes[0].box;
    EXPECT_EQ(box.text, c.text) << c.what;
    EXPECT_EQ(box.caption, "Tolvar_Programmer") << c.what;
    EXPECT_EQ(box.icon, Icon::Warning) << c.what;
    EXPECT_EQ(box.buttons, c.buttons) << c.what;
    EXPECT_EQ(checkVersion(), c.checkVersion) << c.what;
    EXPECT_EQ(shell_.opened, c.opened) << c.what;
  }
  // Each check asked the server once with the programmer's agent and left its ICP file.
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), std::size(cases));
  EXPECT_EQ(reqs[0].headers["user-agent"], "TolvarAgent");
  EXPECT_EQ(tempFiles(), std::size(cases));
}

TEST_F(UpdateCheckTest, ProgrammerComparesPackedVersionsWithPartsCutTo8Bits) {
  struct Case {
    const char* published;
    Version own;
    std::optional<std::string> upToDateShows;  // else an update is offered
    std::string newVersion;
  } cases[] = {
      {"1.2.3.4", v(1, 2, 3, 4), "1.2.3.4", ""},
      {"1.2.3.4", v(1, 3, 0, 0), "1.3.0.0", ""},
      {"3.1", v(3, 1, 0, 0), "3.1.0.0", ""},
      {"3.1", v(3, 0, 9, 9), std::nullopt, "3.1.0.0"},
      // 256 in the third part is 0, it does not carry into the second.
      {"1.2.256.0", v(1, 2, 3, 0), "1.2.3.0", ""},
      // Both numbers are cut: 261 -> 5 against 260 -> 4.
      {"1.2.3.261", v(1, 2, 3, 260), std::nullopt, "1.2.3.5"},
      // 258 -> 2: the own number falls below the published one.
      {"1.2.3.4", v(1, 2, 258, 9), std::nullopt, "1.2.3.4"},
  };
  for (const Case& c : cases) {
    publish(versionFile(c.published));
    ui_.boxes.clear();
    ui_.answer(Answer::No);
    // The manual mode shows a box for either outcome; the start-up mode would leave nothing to
    // inspect when up to date.
    runUpdateCheck(services_, c.own, kUpdateManual);
    ASSERT_EQ(ui_.boxes.size(), 1u) << c.published;
    // Refers into boxes, so it must not be used after the clear further down.
    const std::string& text = ui_.boxes[0].box.text;
    if (c.upToDateShows) {
      EXPECT_EQ(text, "Your version of Tolvar_Programmer is up to date.\n\nYour version : " + *c.upToDateShows)
          << c.published;
      EXPECT_EQ(ui_.boxes[0].box.icon, Icon::Information);
      EXPECT_EQ(ui_.boxes[0].box.buttons, Buttons::Ok);
      // The start-up check keeps quiet when nothing is newer.
      ui_.boxes.clear();
      runUpdateCheck(services_, c.own, kUpdateStartUp);
      EXPECT_TRUE(ui_.boxes.empty()) << c.published;
    } else {
      EXPECT_NE(text.find("New version : " + c.newVersion + ",\n"), std::string::npos) << text;
    }
  }
  EXPECT_TRUE(shell_.opened.empty());
}

TEST_F(UpdateCheckTest, ProgrammerPassesOverAddressesThatAreNotWholeWebAddresses) {
  // 281 characters, more than the size of 260 used for URL in the profile table above. A shortened
  // address could name another page, so it must not be opened.
  const std::string tooLong = "https://example.test/" + std::string(260, 'a');
  // The last address is the counter-example: it does open, which shows that the others are stopped
  // by their form and not by a broken path to the shell.
  for (const std::string& url : {std::string("file:///etc/passwd"), std::string(""), tooLong,
                                 std::string("HTTPS://Example.test/Get")}) {
    publish(versionFile("2.0.0.0", url));
    shell_.opened.clear();
    settings_->remove(kProgrammerSection, kCheckVersionKey);
    ui_.answer(Answer::Yes);
    runUpdateCheck(services_, v(1, 0, 0, 0), kUpdateStartUp);
    // The answer is stored even when the address is then refused.
    EXPECT_EQ(checkVersion(), 1) << url;
    if (url.starts_with("HTTPS")) EXPECT_EQ(shell_.opened, std::vector<std::string>{url});
    else EXPECT_TRUE(shell_.opened.empty()) << url;
  }
}

TEST_F(UpdateCheckTest, ProgrammerFailuresAreSilent) {
  struct Case {
    const char* what;
    // Runs inside the loop, right before the checks, so that one row's reply is not overwritten by
    // the next while the table is being built.
    std::function<void()> arrange;
  } cases[] = {
      {"no file on the server", [&] { server_.reply(kVersionFilePath, {404, "", ""}); }},
      {"no Version", [&] { publish("[OCDM0Plus_Brisa]\nURL=http://a.test\n"); }},
      {"empty Version", [&] { publish(versionFile("")); }},
      {"server down", [&] { services_.server = LocalHttpServer::downAddress(); }},
      {"no temporary folder", [&] {
         publish(versionFile("9.0.0.0"));
         services_.tempFolder = dir_ / "missing";
       }},
  };
  for (const Case& c : cases) {
    c.arrange();
    // The manual mode is included because it does speak up when no update exists; a failure must
    // not look like that.
    for (int mode : {kUpdateManual, kUpdateStartUp}) runUpdateCheck(services_, v(1, 0, 0, 0), mode);
    EXPECT_TRUE(ui_.boxes.empty()) << c.what;
    EXPECT_FALSE(checkVersion()) << c.what;
    // Undoes what a row redirected, or the next row would fail for the wrong reason.
    services_.server = server_.base();
    services_.tempFolder = dir_ / "tmp";
  }
  EXPECT_TRUE(shell_.opened.empty());
}

TEST_F(UpdateCheckTest, AServerThatNeverAnswersHoldsTheCheckOnlyForTheTimeOut) {
  LocalHttpServer silent(LocalHttpServer::Mode::NeverAnswer);
  services_.server = silent.base();
  auto start = std::chrono::steady_clock::now();
  runUpdateCheck(services_, v(1, 0, 0, 0), kUpdateStartUp);
  // Far above the 500 ms transfer limit, to allow for a slow machine, yet low enough to catch a
  // check that waits without end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // One request means that a time-out is not followed by a second try.
  EXPECT_EQ(silent.requests().size(), 1u);
  EXPECT_TRUE(ui_.boxes.empty());

  std::vector<std::pair<std::string, uint32_t>> errors;
  // The version reader may be null here, since the time-out ends the check before the programmer's
  // version is needed.
  SetupUpdateHooks hooks{v(1, 0, 0, 0), "TolvarSetup", nullptr,
                         [&](const std::string& t, uint32_t code) { errors.emplace_back(t, code); }};
  runUpdateCheck(services_, hooks);
  EXPECT_EQ(errors, (std::vector<std::pair<std::string, uint32_t>>{{"TolvarSetup", kErrorInternetTimeout}}));
}

TEST_F(UpdateCheckTest, ReadyMadeChecksUseTheConfiguredServerTheTemporaryFolderAndTheirAgents) {
  publish(versionFile("2.0.0.0"));
  // These checks build their own services, so the fixture's server and folder can reach them only
  // through the environment.
  setenv(kUpdateServerEnv, server_.base().c_str(), 1);
  const char* oldTmp = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer from getenv; afterwards oldTmp only tells
  // whether the variable was set.
  std::string savedTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);

  ui_.answer(Answer::No);
  programmerUpdateCheck(ui_, *settings_, v(1, 0, 0, 0))(kUpdateStartUp);
  EXPECT_EQ(checkVersion(), 0);
  // Without its own version the programmer asks nobody.
  programmerUpdateCheck(ui_, *settings_, std::nullopt)(kUpdateManual);
  // Still the one box from the start-up check: the call without a version added none.
  EXPECT_EQ(ui_.boxes.size(), 1u);

  SetupUpdateHooks hooks{v(1, 0, 0, 2), "TolvarSetup",
                         [](const std::filesystem::path&, bool, Version* out) {
                           *out = v(2, 0, 0, 0);
                           return uint32_t(kOk);
                         },
                         [](const std::string&, uint32_t code) { ADD_FAILURE() << code; }};
  setupUpdateCheck(ui_, *settings_, hooks)();
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[1].box.icon, Icon::Information);
  EXPECT_EQ(checkVersion(kSetupSection), 1);

  unsetenv(kUpdateServerEnv);
  if (oldTmp) setenv("TMPDIR", savedTmp.c_str(), 1);
  else unsetenv("TMPDIR");
  auto reqs = server_.requests();
  // Three checks ran but only two asked the server, as the programmer without a version sent
  // nothing.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].headers["user-agent"], "TolvarAgent");
  EXPECT_EQ(reqs[1].headers["user-agent"], "ZT_Agent");
  // The files were counted in the fixture's folder, so both checks followed TMPDIR.
  EXPECT_EQ(tempFiles(), 2u);
}

// ---- The setup ----

TEST(SetupUpdateCheck, ThirdPartsMustAgreeThenTheFirstDifferingPartDecides) {
  struct Case {
    Version programmer, published;
    SetupVerdict verdict;
  } cases[] = {
      {v(1, 0, 4, 9), v(1, 0, 5, 0), SetupVerdict::Nothing},
      {v(1, 0, 6, 0), v(2, 0, 5, 0), SetupVerdict::Nothing},
      {v(1, 9, 4, 7), v(2, 0, 4, 0), SetupVerdict::UpdateAvailable},
      {v(2, 0, 4, 0), v(1, 9, 4, 7), SetupVerdict::Nothing},
      {v(1, 1, 4, 9), v(1, 2, 4, 0), SetupVerdict::UpdateAvailable},
      {v(1, 2, 4, 1), v(1, 2, 4, 2), SetupVerdict::UpdateAvailable},
      {v(1, 2, 4, 3), v(1, 2, 4, 2), SetupVerdict::Nothing},
      {v(1, 2, 4, 2), v(1, 2, 4, 2), SetupVerdict::UpToDate},
  };
  for (const Case& c : cases) EXPECT_EQ(compareForSetup(c.programmer, c.published), c.verdict);
}

class SetupUpdateCheckTest : public UpdateCheckTest {
 protected:
  // Builds hooks whose reader reports the given programmer version, or file-not-found for nullopt,
  // and which log their calls in readCalls and errors.
  SetupUpdateHooks hooks(std::optional<Version> programmer) {
    SetupUpdateHooks h;
    h.ownVersion = v(1, 0, 0, 2);
    h.title = "TolvarSetup";
    // Captures programmer by value, since the parameter is gone by the time the hook runs.
    h.readProductVersion = [this, programmer](const std::filesystem::path& file, bool relative, Version* out) {
      // Logged before the failure return, so a read that fails is recorded too.
      readCalls.emplace_back(file.string(), relative);
      if (!programmer) return uint32_t(kErrorFileNotFound);
      *out = *programmer;
      return uint32_t(kOk);
    };
    h.showErrorCode = [this](const std::string& title, uint32_t code) { errors.emplace_back(title, code); };
    return h;
  }
  std::vector<std::pair<std::string, bool>> readCalls;
  std::vector<std::pair<std::string, uint32_t>> errors;
};

TEST_F(SetupUpdateCheckTest, OffersTheUpdateOrSaysUpToDateOrKeepsQuiet) {
  publish(versionFile("2.0.4.0", "http://example.test/setup"));
  ui_.answer(Answer::Yes);
  runUpdateCheck(services_, hooks(v(1, 9, 4, 7)));
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].box.text,
            "Your version of Tolvar_Programmer.exe : 1.9.4.7,\nNew Version : 2.0.4.0,\nAn update package is "
            "available, do you want to download it?\n\nYes : Download now\nNo : skip");
  EXPECT_EQ(ui_.boxes[0].box.caption, "TolvarSetup");
  EXPECT_EQ(ui_.boxes[0].box.icon, Icon::Warning);
  EXPECT_EQ(ui_.boxes[0].box.buttons, Buttons::YesNo);
  // Unlike the programmer's manual check, the setup opens the URL given in the version file.
  EXPECT_EQ(shell_.opened, std::vector<std::string>{"http://example.test/setup"});
  // The reader gets the bare file name with relative set to true, and is asked once.
  EXPECT_EQ(readCalls, (std::vector<std::pair<std::string, bool>>{{programmerFileName(), true}}));
  EXPECT_EQ(server_.requests().back().headers["user-agent"], kProgrammerAgent);  // this fixture's client

  ui_.answer(Answer::No);
  runUpdateCheck(services_, hooks(v(1, 9, 4, 7)));
  EXPECT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(shell_.opened.size(), 1u);

  // The third parts 5 and 4 differ, so no box is added and the count stays at 2.
  publish(versionFile("1.0.5.0"));
  runUpdateCheck(services_, hooks(v(1, 0, 4, 9)));
  EXPECT_EQ(ui_.boxes.size(), 2u);

  publish(versionFile("1.0.4.9"));
  runUpdateCheck(services_, hooks(v(1, 0, 4, 9)));
  ASSERT_EQ(ui_.boxes.size(), 3u);
  EXPECT_EQ(ui_.boxes[2].box.text, "Your Version of Tolvar_Programmer.exe is up to date.\nCurrent version : 1.0.4.9");
  EXPECT_EQ(ui_.boxes[2].box.icon, Icon::Information);
  EXPECT_TRUE(errors.empty());
}

TEST_F(SetupUpdateCheckTest, CheckVersionIsWrittenOnlyWhenMissing) {
  publish(versionFile("1.0.4.9"));
  runUpdateCheck(services_, hooks(v(1, 0, 4, 9)));
  EXPECT_EQ(checkVersion(kSetupSection), 1);
  // Stands for a user who has switched the check off; the next run must leave that 0 alone.
  settings_->setInt(kSetupSection, kCheckVersionKey, 0);
  runUpdateCheck(services_, hooks(v(1, 0, 4, 9)));
  EXPECT_EQ(checkVersion(kSetupSection), 0);
  // The setup keeps to its own section and writes nothing to the programmer's.
  EXPECT_FALSE(checkVersion(kProgrammerSection));
}

TEST_F(SetupUpdateCheckTest, FailuresGoToTheErrorBoxOrEndQuietly) {
  struct Case {
    const char* what;
    // Rows run in order and the server keeps its last reply. "no temporary folder" therefore still
    // meets the oversized file of the row before, yet expects file-not-found and not the memory
    // error.
    std::function<void()> arrange;
    // With nullopt the reader returns an error, but that one is not passed to the error hook: a
    // missing programmer ends the check quietly.
    std::optional<Version> programmer;
    std::optional<uint32_t> error;  // none: nothing shown at all
    bool upToDateBox = false;
  } cases[] = {
      {"server down", [&] { services_.server = LocalHttpServer::downAddress(); }, v(1, 0, 0, 0), kErrorInternetCannotConnect},
      {"no file on the server", [&] { server_.reply(kVersionFilePath, {404, "", ""}); }, v(1, 0, 0, 0), kErrorFileNotFound},
      {"no Version", [&] { publish("[OCDM0Plus_Brisa]\nURL=http://a.test\n"); }, v(1, 0, 0, 0), kErrorFileNotFound},
      {"file above 64 KiB", [&] { publish(versionFile("2.0.0.0") + std::string(70000, ';')); }, v(1, 0, 0, 0),
       kErrorNotEnoughMemory},
      {"no temporary folder", [&] { services_.tempFolder = dir_ / "missing"; }, v(1, 0, 0, 0), kErrorFileNotFound},
      {"no programmer beside the setup", [&] { publish(versionFile("2.0.0.0")); }, std::nullopt, std::nullopt},
      // An empty Version is 0.0.0.0, so a 0.0.0.0 programmer is up to date.
      {"empty Version", [&] { publish(versionFile("")); }, v(0, 0, 0, 0), std::nullopt, true},
  };
  for (const Case& c : cases) {
    c.arrange();
    errors.clear();
    ui_.boxes.clear();
    runUpdateCheck(services_, hooks(c.programmer));
    if (c.error) EXPECT_EQ(errors, (std::vector<std::pair<std::string, uint32_t>>{{"TolvarSetup", *c.error}})) << c.what;
    else EXPECT_TRUE(errors.empty()) << c.what;
    EXPECT_EQ(ui_.boxes.size(), c.upToDateBox ? 1u : 0u) << c.what;
    services_.server = server_.base();
    services_.tempFolder = dir_ / "tmp";
  }
  // Without its own version the setup does not even ask the server.
  size_t asked = server_.requests().size();
  ui_.boxes.clear();
  SetupUpdateHooks h = hooks(v(1, 0, 0, 0));
  // The programmer's version can still be read, so the missing own version alone stops the check.
  h.ownVersion.reset();
  runUpdateCheck(services_, h);
  EXPECT_EQ(server_.requests().size(), asked);
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_TRUE(shell_.opened.empty());
}

TEST_F(SetupUpdateCheckTest, ReadsTheProgrammerBuiltBesideTheSetup) {
  // Fits the real reader to the hook's three parameters by fixing the folder to search, so the
  // programmer must already be built in TOLVAR_BIN_DIR.
  auto beside = [](const std::filesystem::path& file, bool relative, Version* out) {
    return setup::readProductVersion(file, relative, out, TOLVAR_BIN_DIR);
  };
  Version built;
  ASSERT_EQ(beside(programmerFileName(), true, &built), 0u);
  Version newer = built;
  ++newer.part[1];
  publish(versionFile(format("%d.%d.%d.%d", newer.part[0], newer.part[1], newer.part[2], newer.part[3])));
  // The nullopt reader is only a placeholder, replaced by the real one on the next line.
  SetupUpdateHooks h = hooks(std::nullopt);
  h.readProductVersion = beside;
  ui_.answer(Answer::No);
  runUpdateCheck(services_, h);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  // The box must name the version read from the built file, not the raised one that was published.
  EXPECT_NE(ui_.boxes[0].box.text.find(format("Tolvar_Programmer.exe : %d.%d.%d.%d,", built.part[0], built.part[1],
                                              built.part[2], built.part[3])),
            std::string::npos)
      << ui_.boxes[0].box.text;
}

}  // namespace
}  // namespace tolvar
