/*
 * Checks the HTTP client and the temporary-file helper by their result codes, by what they leave
 * on disk and by the requests a loopback server saw. The fixture gives a test an emptied scratch
 * directory and builds clients with short time-outs. Canned answers are registered before the
 * client asks for them, and the server's request log is read after get() has returned. One table
 * of cases maps failures to error codes, and the silent server mode covers the transfer time-out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/errors.h"
#include "platform/http_client.h"
#include "update_test_server.h"

namespace tolvar {
namespace {

using testing::LocalHttpServer;

// Binary mode keeps each "\r\n" as it stands. A file that can't be opened reads as an empty
// string, so it shows up as a mismatch.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run side by side apart; the removal below clears
    // what an earlier process with the same id left.
    dir_ = std::filesystem::temp_directory_path() / ("tolvar-http-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::unique_ptr<HttpClient> client(uint64_t maxBody = 0) {
    HttpOptions o;
    o.userAgent = "TolvarAgent";
    o.connectTimeoutMs = 1000;
    o.transferTimeoutMs = 400;
    o.maxBodyBytes = maxBody;
    return createHttpClient(o);
  }
  std::filesystem::path dir_;
};

TEST_F(HttpClientTest, GetReplacesTheFileWithTheBodyAskingPastCachesAndProxies) {
  LocalHttpServer server;
  server.reply("/v.ini", {200, "[A]\r\nVersion=1.2\r\n", ""});
  auto file = dir_ / "out.tmp";
  // The temporary stream closes at the end of this statement, so the 500 bytes are on disk before
  // the request. The body has 18 bytes; writing it without truncation would leave 482 of the old
  // ones behind it.
  std::ofstream(file) << std::string(500, 'x');  // older, longer content
  // A proxy from the environment must not be used: it leads nowhere.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
  uint32_t err = client()->get(server.base() + "/v.ini", file);
  // Cleared before the ASSERT, which leaves the test on failure and would let the variables reach
  // later tests.
  unsetenv("http_proxy");
  unsetenv("ALL_PROXY");
  ASSERT_EQ(err, 0u) << errorMessage(err);
  EXPECT_EQ(slurp(file), "[A]\r\nVersion=1.2\r\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/v.ini");
  EXPECT_EQ(reqs[0].headers["user-agent"], "TolvarAgent");
  EXPECT_EQ(reqs[0].headers["cache-control"], "no-cache");
  EXPECT_EQ(reqs[0].headers["pragma"], "no-cache");
}

TEST_F(HttpClientTest, FailuresAnswerSystemErrorCodes) {
  LocalHttpServer server;
  // 70000 bytes lie between the two bounds used below, 65536 and 80000, so one body serves both
  // the refusal and the success.
  server.reply("/big", {200, std::string(70000, 'v'), ""});
  server.reply("/broken", {500, "oops", ""});
  server.reply("/elsewhere", {302, "", "Location: file:///etc/hostname\r\n"});
  struct Case {
    const char* what;
    std::string url;
    uint64_t maxBody;
    uint32_t error;
  } cases[] = {
      {"missing file", server.base() + "/nothing", 0, kErrorFileNotFound},
      {"server error", server.base() + "/broken", 0, kErrorInternetInvalidResponse},
      {"redirect off the web", server.base() + "/elsewhere", 0, kErrorInternetInvalidUrl},
      {"body above the bound", server.base() + "/big", 65536, kErrorNotEnoughMemory},
      {"server down", LocalHttpServer::downAddress() + "/x", 0, kErrorInternetCannotConnect},
      {"not a web address", "file:///etc/hostname", 0, kErrorInternetInvalidUrl},
  };
  for (const Case& c : cases) {
    auto file = dir_ / "out.tmp";
    EXPECT_EQ(client(c.maxBody)->get(c.url, file), c.error) << c.what;
  }
  // Within the bound the same body is taken whole.
  auto file = dir_ / "big.tmp";
  EXPECT_EQ(client(80000)->get(server.base() + "/big", file), 0u);
  EXPECT_EQ(std::filesystem::file_size(file), 70000u);
}

TEST_F(HttpClientTest, AServerThatNeverAnswersTimesOutWithinTheBound) {
  LocalHttpServer server(LocalHttpServer::Mode::NeverAnswer);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client()->get(server.base() + "/v.ini", dir_ / "out.tmp"), kErrorInternetTimeout);
  auto took = std::chrono::steady_clock::now() - start;
  // The client's transfer limit is 400 ms: at least 300 shows that it really waited, and 5 s stays
  // far below the server's own 60 s life.
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, TemporaryFilesAreNewEmptyAndUniqueWithTheirPrefix) {
  std::filesystem::path a, b;
  ASSERT_EQ(createUniqueTempFile(dir_, "ICP", &a), 0u);
  ASSERT_EQ(createUniqueTempFile(dir_, "ICP", &b), 0u);
  EXPECT_NE(a, b);
  for (const auto& p : {a, b}) {
    EXPECT_EQ(p.parent_path(), dir_);
    EXPECT_TRUE(p.filename().string().starts_with("ICP")) << p;
    EXPECT_EQ(p.extension(), ".tmp");
    EXPECT_EQ(std::filesystem::file_size(p), 0u);
  }
  std::filesystem::path c;
  EXPECT_EQ(createUniqueTempFile(dir_ / "missing", "ICP", &c), kErrorFileNotFound);
}

}  // namespace
}  // namespace tolvar
