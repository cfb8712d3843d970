/*
 * Runs the built tolvar program with its zpf commands and checks exit status, printed text and
 * written files. The fixture gives each test a folder of its own, where inputs are written, the
 * program runs and results are read back. One test saves a project and feeds that same file to
 * info and form, one compares a form with a stored text, and one covers damaged and refused input.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include "tests/e2e/tolvar_run.h"
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using tolvar::test::Outcome;
using tolvar::test::slurp;

class ProjectCliTest : public ::testing::Test {
 protected:
  // The process id and the test name together keep test processes running side by side apart;
  // clearing first removes what an ended run with the same id left.
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("tolvar-zpf-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A fixed time zone keeps local times from depending on the machine that runs the test.
  Outcome tolvar(const std::vector<std::string>& args) { return ::tolvar::test::runTolvar(dir, args, {{"TZ", "UTC"}}); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  fs::path dir;
};

TEST_F(ProjectCliTest, SaveInfoAndFormOfTheSavedFile) {
  std::string code(300, '\0');
  // The bytes climb in threes and wrap at 256 (index 85 gives 255, index 86 gives 2), so shifted
  // or cut code does not compare equal.
  for (size_t i = 0; i < code.size(); ++i) code[i] = char(i * 3);
  std::ofstream(path("app.bin"), std::ios::binary) << code;
  Outcome s = tolvar({"zpf", "save", path("job.zpf"), "--part", "zr32k1b", path("app.bin"), "--option", "SWDP=on",
                      "--option", "iwdgon=off"});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.out.find("300 code bytes"), std::string::npos) << s.out;
  const std::string stored = slurp(path("job.zpf"));
  // The file must be longer than its code: the 300 bytes lie unchanged at the start and the
  // project's own data follows.
  ASSERT_GT(stored.size(), 300u);
  EXPECT_EQ(stored.substr(0, 300), code);

  Outcome i = tolvar({"zpf", "info", path("job.zpf")});
  EXPECT_EQ(i.status, 0) << i.err;
  EXPECT_NE(i.out.find("quick check      passed (record type 24)"), std::string::npos) << i.out;
  EXPECT_NE(i.out.find("trailer checks   passed"), std::string::npos);
  EXPECT_NE(i.out.find("partIndex        44 (ZR32K1B)"), std::string::npos);
  EXPECT_NE(i.out.find("codeFileName     app.bin (7 bytes)"), std::string::npos);
  EXPECT_NE(i.out.find("option bytes     FE FF FF FF FF FF FF FF FF"), std::string::npos) << i.out;

  Outcome f = tolvar({"zpf", "form", path("job.zpf"), "--to", "Factory", "--bmp", path("form.bmp"), "--pdf",
                      path("form.pdf")});
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_NE(f.out.find(" To      : Factory "), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("ZPF File Name   job.zpf "), std::string::npos);
  EXPECT_NE(f.out.find("SWDP : V"), std::string::npos);
  EXPECT_EQ(f.out.find('\r'), std::string::npos);
  const std::string bmp = slurp(path("form.bmp"));
  // 62 bytes are the headers of a two-colour BMP: 14 + 40 + two palette entries of 4. Byte 28
  // holds the bits per pixel, and the size check keeps that index in range.
  ASSERT_GT(bmp.size(), 62u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(bmp[28], 1);
  EXPECT_EQ(slurp(path("form.pdf")).substr(0, 5), "%PDF-");
}

TEST_F(ProjectCliTest, FormOfAFixedFileMatchesTheExpectedText) {
  Outcome f = tolvar({"zpf", "form", std::string(TOLVAR_FIXTURES) + "/project/blinky_k1b.zpf", "--to",
                      "Programming House", "--from", "R&D Lab", "--part-no", "PN-0042"});
  ASSERT_EQ(f.status, 0) << f.err;
  // The stored form has three leading bytes and carriage returns that the terminal output lacks.
  // substr throws if the file has fewer than three bytes.
  std::string expected = slurp(std::string(TOLVAR_FIXTURES) + "/project/blinky_k1b_form.txt").substr(3);
  std::string plain;
  for (char c : expected)
    if (c != '\r') plain.push_back(c);
  EXPECT_EQ(f.out, plain + "\n");
}

TEST_F(ProjectCliTest, RefusalsAndBadInput) {
  std::string damaged = slurp(std::string(TOLVAR_FIXTURES) + "/project/blinky_k1b.zpf");
  // One flipped bit is enough: info still prints its report but ends with 2, and form refuses the
  // file.
  damaged[damaged.size() - 40] ^= 1;
  std::ofstream(path("bad.zpf"), std::ios::binary) << damaged;
  Outcome i = tolvar({"zpf", "info", path("bad.zpf")});
  EXPECT_EQ(i.status, 2);
  EXPECT_NE(i.out.find("quick check      failed"), std::string::npos);
  EXPECT_NE(i.out.find("The file and the file content information is different"), std::string::npos) << i.out;
  EXPECT_EQ(tolvar({"zpf", "form", path("bad.zpf")}).status, 2);

  std::ofstream(path("a.bin"), std::ios::binary) << "abc";
  Outcome o = tolvar({"zpf", "save", path("x.zpf"), "--part", "ZR32K1A", path("a.bin"), "--option", "NOPE=on"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("SWDP IWDGMODE IWDGINTMASK IWDGON"), std::string::npos) << o.err;
  // A refused option must not leave a project file behind.
  EXPECT_FALSE(fs::exists(path("x.zpf")));
  EXPECT_EQ(tolvar({"zpf", "save", path("x.zpf"), "--part", "NOSUCH", path("a.bin")}).status, 2);
  EXPECT_EQ(tolvar({"zpf", "frob"}).status, 2);
}

}  // namespace
