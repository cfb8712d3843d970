/*
 * Runs the built tolvar command's check-update through a shell and compares its exit status and
 * output with what a local HTTP server was told to answer. Each run gets the server's address and
 * a settings folder through its environment, and the folder is removed afterwards, so no settings
 * pass from one run to the next. The expected version texts come from the programmer's own version
 * resource, so they follow a version change. The server keeps its requests across runs, which lets
 * the tests check how many runs asked it.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/update_check.h"
#include "platform/resources.h"
#include "../unit/update_test_server.h"

namespace tolvar {
namespace {

using testing::LocalHttpServer;

struct CliRun {
  // Stays -1 when the shell cannot be started, and is -1 too when a signal ended it.
  int status = -1;
  std::string out;  // standard output and error together
};

// Runs `tolvar check-update` against server with a private settings folder.
CliRun checkUpdate(const std::string& server, const std::string& extra = "") {
  auto config = std::filesystem::temp_directory_path() / ("tolvar-cli-update-" + std::to_string(getpid()));
  // The values stand in single quotes, so they must hold none themselves. extra follows unquoted
  // and brings its own leading space, as in " --now".
  std::string cmd = "env XDG_CONFIG_HOME='" + config.string() + "' TOLVAR_UPDATE_SERVER='" + server + "' '" +
                    TOLVAR_BIN_DIR + "/tolvar' check-update" + extra + " 2>&1";
  CliRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 512> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  // The output was read to its end first, so the command cannot hang on a full pipe while pclose
  // waits for it.
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::filesystem::remove_all(config);
  return r;
}

TEST(UpdateCli, PrintsTheResultOfTheManualCheck) {
  // The front end carries the programmer's version resource.
  std::optional<Version> own = tableVersion(ownResources());
  ASSERT_TRUE(own);
  auto text = [](const Version& v) { return packedVersionText(packVersion(v.part[0], v.part[1], v.part[2], v.part[3])); };
  Version newer = *own;
  // Counts the minor part up within 8 bits: 3 becomes 4, but 255 becomes 0, which would be an
  // older version, so the next check stops the test there.
  newer.part[1] = uint16_t((own->part[1] + 1) & 0xFF);
  ASSERT_NE(newer.part[1], 0) << "the minor part must leave room to count up";

  LocalHttpServer server;
  auto publish = [&](const std::string& version) {
    server.reply(kVersionFilePath, {200, "[OCDM0Plus_Brisa]\nVersion=" + version + "\nURL=file:///x\n", ""});
  };
  publish(text(*own));
  CliRun r = checkUpdate(server.base());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, programmerUpToDateText(text(*own)) + "\n");

  publish(text(newer));
  r = checkUpdate(server.base());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Your version : " + text(*own) + ",\nNew version : " + text(newer) +
                       ",\nAn update package is available.\nDownload page : " + server.base() + kDownloadPagePath + "\n");
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].headers["user-agent"], "TolvarAgent");
}

TEST(UpdateCli, ReportsFailuresAndMisuse) {
  CliRun r = checkUpdate(LocalHttpServer::downAddress());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("(error 12029)"), std::string::npos) << r.out;

  LocalHttpServer server;
  // The answer is a normal 200 with the right section, and just the Version line is absent, so the
  // failure comes from the content.
  server.reply(kVersionFilePath, {200, "[OCDM0Plus_Brisa]\nURL=http://a.test\n", ""});
  r = checkUpdate(server.base());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("no version"), std::string::npos) << r.out;

  r = checkUpdate(server.base(), " --now");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("usage: tolvar check-update"), std::string::npos) << r.out;
  r = checkUpdate(server.base(), " --help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("TOLVAR_UPDATE_SERVER"), std::string::npos) << r.out;
  // The one request belongs to the run without a version line above.
  EXPECT_EQ(server.requests().size(), 1u);  // neither asked the server
}

}  // namespace
}  // namespace tolvar
