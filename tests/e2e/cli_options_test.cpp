// The option parser every tolvar command and brisa-sim share: help, version,
// unknown options and the forms of a value.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/tolvar_run.h"

namespace {

namespace fs = std::filesystem;
using tolvar::test::Outcome;
using tolvar::test::runBuilt;

class CliOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir = fs::temp_directory_path() / ("tolvar-options-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  Outcome tolvar(const std::vector<std::string>& args) { return runBuilt("tolvar", dir, args); }
  fs::path dir;
};

size_t lines(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

TEST_F(CliOptions, EveryCommandAnswersHelpOnItsOutput) {
  const std::vector<std::vector<std::string>> commands = {
      {"parts"}, {"image"}, {"program"}, {"offline"}, {"firmware"}, {"zpf"}, {"zpf", "save"},
      {"zpf", "info"}, {"zpf", "form"}, {"check-update"}, {"setup"}, {"setup", "install"}, {}};
  for (std::vector<std::string> words : commands) {
    for (const char* flag : {"-h", "--help"}) {
      std::vector<std::string> args = words;
      args.push_back(flag);
      Outcome r = tolvar(args);
      SCOPED_TRACE(::testing::PrintToString(args));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.err.empty()) << r.err;
      EXPECT_NE(r.out.find("usage: tolvar"), std::string::npos) << r.out;
      if (!words.empty()) { EXPECT_NE(r.out.find("-q,--quiet"), std::string::npos) << r.out; }
    }
  }
  Outcome r = tolvar({"program", "--help"});
  EXPECT_NE(r.out.find("-p,--part NAME"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("-y,--yes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--sim-arg ARG"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Exit status"), std::string::npos) << r.out;
}

TEST_F(CliOptions, VersionOfBothPrograms) {
  for (const char* program : {"tolvar", "brisa-sim"}) {
    Outcome r = runBuilt(program, dir, {"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(std::string(program) + " ", 0), 0u) << r.out;
    EXPECT_EQ(lines(r.out), 1u) << r.out;
    EXPECT_NE(r.out.find_first_of("0123456789"), std::string::npos) << r.out;
  }
}

TEST_F(CliOptions, AnUnknownOptionIsNamedWithTheUsageLine) {
  struct Case {
    std::vector<std::string> args;
    std::string first;  // the line naming it
    std::string usage;  // the start of the usage line after it
  };
  const std::vector<Case> cases = {
      {{"parts", "--frobnicate"}, "tolvar parts: unknown option \"--frobnicate\"", "usage: tolvar parts"},
      {{"image", "-Z"}, "tolvar image: unknown option \"-Z\"", "usage: tolvar image"},
      {{"program", "x.bin", "--prat", "A"}, "tolvar program: unknown option \"--prat\"", "usage: tolvar program"},
      {{"zpf", "info", "--bogus", "x"}, "tolvar zpf info: unknown option \"--bogus\"", "usage: tolvar zpf info"},
      {{"setup", "status", "--bogus"}, "tolvar setup status: unknown option \"--bogus\"", "usage: tolvar setup"},
      {{"--bogus"}, "tolvar: unknown option \"--bogus\"", "usage: tolvar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome r = tolvar(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first) << r.err;
    EXPECT_EQ(r.err.find(c.usage), c.first.size() + 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  Outcome r = runBuilt("brisa-sim", dir, {"--socket", (dir / "s").string(), "--frobnicate"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "brisa-sim: unknown option \"--frobnicate\"\nUsage: brisa-sim --socket PATH | --listen ENDPOINT [options]\n");
}

TEST_F(CliOptions, ValuesTakeEqualsOrASpaceAndShortForms) {
  std::vector<uint8_t> code(300);
  for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t(i * 7);
  const fs::path in = dir / "app.bin";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(code.data()), std::streamsize(code.size()));
  const std::vector<std::vector<std::string>> forms = {
      {"--part", "ZR32K1A", "--output", "OUT"},
      {"--part=ZR32K1A", "--output=OUT"},
      {"-p", "ZR32K1A", "-o", "OUT"},
      {"-pZR32K1A", "-oOUT"},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(::testing::PrintToString(form));
    const fs::path out = dir / "out.bin";
    fs::remove(out);
    std::vector<std::string> args{"image", in.string()};
    for (const std::string& word : form) {
      std::string w = word;
      if (const size_t at = w.find("OUT"); at != std::string::npos) w.replace(at, 3, out.string());
      args.push_back(w);
    }
    Outcome r = tolvar(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(out), code.size());
    EXPECT_NE(r.out.find("Size = 300 Bytes"), std::string::npos) << r.out;
  }
  // -q leaves the result to the exit status.
  Outcome q = tolvar({"image", in.string(), "-q", "-p", "ZR32K1A", "-o", (dir / "q.bin").string()});
  EXPECT_EQ(q.status, 0) << q.err;
  EXPECT_TRUE(q.out.empty()) << q.out;
  EXPECT_TRUE(fs::exists(dir / "q.bin"));
}

// What the sanitizer stage relies on: a child's report or the sanitizers'
// own status fails the test that ran it, whatever status the test expected.
TEST(Harness, ASanitizerReportOrStatusInAChildFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(tolvar::test::expectNoSanitizerReport(
                              "tolvar", 1, "==7==ERROR: LeakSanitizer: detected memory leaks\n"),
                          "printed a sanitizer report");
  EXPECT_NONFATAL_FAILURE(tolvar::test::expectNoSanitizerReport(
                              "tolvar", 0, "cli/report.cpp:12:3: runtime error: signed integer overflow\n"),
                          "printed a sanitizer report");
  EXPECT_NONFATAL_FAILURE(tolvar::test::expectNoSanitizerReport("tolvar", 86, ""), "the sanitizers' status");
  tolvar::test::expectNoSanitizerReport("tolvar", 1, "tolvar program: the adapter is busy\n");
}

// Output that cannot be written fails the command: a listing, a JSON document
// or the help sent to a full device ends with status 1 and says why.
TEST(CliOutput, AnOutputThatCannotBeWrittenFailsTheCommand) {
  const std::string tolvar = std::string(TOLVAR_BIN_DIR) + "/tolvar";
  const fs::path err = fs::temp_directory_path() / ("tolvar-full-" + std::to_string(getpid()));
  for (const char* words : {"parts", "parts --json", "--help", "image --help"}) {
    const int status = std::system((tolvar + " " + words + " > /dev/full 2> " + err.string()).c_str());
    ASSERT_TRUE(WIFEXITED(status)) << words;
    EXPECT_EQ(WEXITSTATUS(status), 1) << words;
    EXPECT_NE(tolvar::test::slurp(err).find("the output could not be written"), std::string::npos) << words;
  }
  const int status = std::system((tolvar + " parts > /dev/null").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fs::remove(err);
}

}  // namespace
