#include <gtest/gtest.h>

#include "tests/e2e/tolvar_run.h"
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using tolvar::test::Outcome;
using tolvar::test::slurp;

class CliImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir = fs::temp_directory_path() / ("tolvar-cli-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the built tolvar command with its output in files.
  Outcome tolvar(const std::vector<std::string>& args) { return ::tolvar::test::runTolvar(dir, args); }
  std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return (dir / name).string();
  }
  std::string text(const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return (dir / name).string();
  }
  std::vector<uint8_t> output() {
    std::string s = slurp(dir / "out.bin");
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  std::string out() const { return (dir / "out.bin").string(); }

  static std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 11);
    return v;
  }
  static std::string panes(const std::vector<uint8_t>& image) {
    unsigned sum = 0;
    for (uint8_t b : image) sum += b;
    char buf[80];
    snprintf(buf, sizeof buf, "Size = %zu Bytes\nChecksum = 0x%04X\n", image.size(), sum & 0xFFFF);
    return buf;
  }

  fs::path dir;
};

TEST_F(CliImageTest, FilesAreLaidOutAsLoadFileDoes) {
  const auto ap = pattern(4096, 1);
  // Intel HEX for the IAP area, in an upper-case extension: 4 bytes at 0x0002.
  const std::string hex = text("data.HEX", ":04000200A1B2C3D410\n:00000001FF\n");
  Outcome r = tolvar({"image", "--part", "ZR32K1A", "-o", out(), file("ap.bin", ap), hex + "@EC00"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<uint8_t> expected(0xEC00 + 6, 0xFF);
  std::copy(ap.begin(), ap.end(), expected.begin());
  const uint8_t data[] = {0xA1, 0xB2, 0xC3, 0xD4};
  std::copy(std::begin(data), std::end(data), expected.begin() + 0xEC02);
  EXPECT_EQ(output(), expected);
  EXPECT_EQ(r.out, panes(expected));

  // A first file at an IAP address starts from a cleared buffer; a further
  // file without one is laid over it at 0.
  r = tolvar({"image", "--part", "zr32k1d", "-o", out(), file("a.bin", std::vector<uint8_t>(16, 0x11)) + "@0x20",
              file("b.bin", std::vector<uint8_t>(8, 0x22))});
  ASSERT_EQ(r.status, 0) << r.err;
  expected.assign(0x30, 0xFF);
  std::fill(expected.begin(), expected.begin() + 8, 0x22);
  std::fill(expected.begin() + 0x20, expected.end(), 0x11);
  EXPECT_EQ(output(), expected);
  EXPECT_EQ(r.out, panes(expected));
}

TEST_F(CliImageTest, TruncationNeedsTheOption) {
  const auto big = pattern(70000, 3);
  const std::string bigFile = file("big.bin", big);
  Outcome r = tolvar({"image", "--part", "ZR32K1A", "-o", out(), bigFile});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("File size is too large, file data will be truncated !"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out()));

  r = tolvar({"image", "--truncate", "--part", "ZR32K1A", "-o", out(), bigFile});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> cut(big.begin(), big.begin() + 65536);
  EXPECT_EQ(output(), cut);
  EXPECT_EQ(r.out, panes(cut));
}

TEST_F(CliImageTest, BadInputAndRefusedLoadsHaveTheirOwnStatus) {
  const std::string a = file("a.bin", pattern(16, 1));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"image", "--part", "NOPE", "-o", out(), a}, 2, "no part matches"},
      {{"image", "--part", "ZR32K1A", "-o", out(), (dir / "missing.bin").string()}, 2, "missing.bin"},
      {{"image", "--part", "ZR32K1A", "-o", out(), a + "@XYZ"}, 2, "bad address"},
      {{"image", "--part", "ZR32K1A", a}, 2, "-o is missing"},
      {{"image", "-o", out(), a}, 2, "--part is missing"},
      {{"image", "--part", "ZR32K1A", "-o", out()}, 2, "no code file"},
      {{"image", "--bogus", "--part", "ZR32K1A", "-o", out(), a}, 2, "unknown option"},
      {{"image", "--part", "ZR32K1A", "-o", out(), a + "@10000"}, 2, "outside the code area"},
      {{"image", "--part", "ZR32K1A", "-o", (dir / "no" / "such" / "out.bin").string(), a}, 2,
       "such: does not exist (the folder of out.bin)"},
      {{"frobnicate"}, 2, "unknown command"},
      {{}, 2, "usage: tolvar"},
  };
  for (const Case& c : cases) {
    Outcome r = tolvar(c.args);
    EXPECT_EQ(r.status, c.status) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out())) << c.message;
  }
}

TEST_F(CliImageTest, HelpAndThePartList) {
  Outcome r = tolvar({"image", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: tolvar image --part NAME -o OUT.bin [--truncate] FILE [FILE@ADDR ...]"),
            std::string::npos);
  r = tolvar({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("image"), std::string::npos);
  EXPECT_NE(r.out.find("parts"), std::string::npos);

  r = tolvar({"parts"});
  ASSERT_EQ(r.status, 0);
  const size_t series = r.out.find("ZR32K1 Series");
  const size_t a = r.out.find("ZR32K1A"), b = r.out.find("ZR32K1B"), c = r.out.find("ZR32K1C"),
               d = r.out.find("ZR32K1D");
  EXPECT_LT(series, a);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, d);
  EXPECT_NE(d, std::string::npos);
  EXPECT_EQ(r.out.find("ZR32K2"), std::string::npos);  // unlisted series
  EXPECT_EQ(tolvar({"parts", "extra"}).status, 2);
}

}  // namespace
