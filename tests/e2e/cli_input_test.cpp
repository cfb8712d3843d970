// tolvar-test-timeout: 120
// Input files on the command line: code files read by their content, broken
// or empty files refused with the place and the reason, and hostile files
// (folders, pipes, devices, huge sparse files, unreadable paths) answered
// with their own message and exit status, never a hang. The test's time
// bound is its CTest TIMEOUT (first line).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/tolvar_run.h"

namespace {

namespace fs = std::filesystem;
using tolvar::test::Outcome;
using tolvar::test::slurp;

class CliInput : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir = fs::temp_directory_path() / ("tolvar-input-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  Outcome tolvar(const std::vector<std::string>& args) {
    return tolvar::test::runTolvar(dir, args, {{"BRISA_SIM_SOCKET", std::nullopt}});
  }
  std::string file(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  }
  std::string out(const char* name = "out.bin") const { return (dir / name).string(); }
  fs::path dir;
};

// One S-record with a correct checksum.
std::string srec(int type, uint32_t address, const std::string& data) {
  const int a = type == 1 || type == 9 ? 2 : type == 2 || type == 8 ? 3 : 4;
  std::string bytes(1, char(a + data.size() + 1));
  for (int k = a - 1; k >= 0; --k) bytes += char(address >> (8 * k));
  bytes += data;
  uint8_t sum = 0;
  for (char c : bytes) sum = uint8_t(sum + uint8_t(c));
  bytes += char(~sum);
  std::string s = "S" + std::to_string(type);
  char buf[3];
  for (char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", uint8_t(c));
    s += buf;
  }
  return s + "\n";
}

TEST_F(CliInput, FormatsAreReadByContent) {
  const std::string code = "\x11\x22\x33\x44\x55";
  const std::string expected = std::string(0x10, '\xFF') + code;
  std::string truncated = srec(1, 0x10, code);
  truncated.resize(truncated.size() - 5);
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> extra;
    int status;
    std::string says;  // on the error stream
  } cases[] = {
      {"s19.mot", srec(1, 0x10, code) + srec(9, 0, ""), {}, 0, ""},
      {"s28.txt", srec(2, 0x10, code) + srec(8, 0, ""), {}, 0, ""},
      {"s37.bin", srec(3, 0x08000010, code) + srec(7, 0x08000000, ""), {}, 0, ""},
      {"hex.dat", ":050010001122334455EC\n:00000001FF\n", {}, 0, ""},
      {"cut.s19", srec(1, 0, "AB") + truncated + "\n" + srec(9, 0, ""), {}, 2, "cut.s19: line 2: record shorter than its count (truncated)"},
      {"cut.s19", srec(1, 0, "AB") + truncated + "\n" + srec(9, 0, ""), {"--allow-partial"}, 0, "line 2"},
      // A name that claims a format is read in it, as the window reads it.
      {"garbage.hex", "\x93\x01zz\xfe random bytes", {}, 2,
       "garbage.hex: line 1: not a record (the line does not begin with ':') (Intel HEX); refused"},
      {"zeros.hex", std::string(64, '\0'), {}, 2, "zeros.hex: line 1: not a record"},
      {"garbage.elf", "\x93\x01zz\xfe random bytes", {}, 2, "garbage.elf: offset 0x0: no ELF magic number (ELF)"},
      {"comment.hex", "# built today\n:050010001122334455EC\n:00000001FF\n", {}, 2, "comment.hex: line 1: not a record"},
      {"bom.hex", "\xEF\xBB\xBF:050010001122334455EC\n:00000001FF\n", {}, 0, ""},
      {"extra.hex", ":050010001122334455EC00\n:00000001FF\n", {}, 2,
       "extra.hex: line 1: the line holds more bytes than its count says"},
      {"garbage.hex", "\x93\x01zz\xfe random bytes", {"--format", "bin"}, 0, ""},
      {"empty.bin", "", {}, 2, "empty.bin holds no code"},
      {"empty.bin", "", {"--allow-empty"}, 0, ""},
      {"x.bin", "abc", {"--format", "cobol"}, 2, "--format takes bin, hex, srec or elf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + ::testing::PrintToString(c.extra));
    fs::remove(out());
    std::vector<std::string> args{"image", "-p", "ZR32K1A", "-o", out(), file(c.name, c.content)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Outcome r = tolvar(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.status == 0 && std::string(c.name).find('s') == 0) {
      EXPECT_EQ(slurp(out()), expected);
    }
    if (c.status != 0) {
      EXPECT_FALSE(fs::exists(out()));
    }
  }
}

TEST_F(CliInput, HostileFilesAreRefusedQuickly) {
  const std::string folder = (dir / "folder.bin").string();
  fs::create_directories(folder);
  const std::string fifo = (dir / "pipe.hex").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string loop = (dir / "loop.bin").string();
  fs::create_symlink(loop, loop);
  const std::string sparse = (dir / "huge.bin").string();
  {
    const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(1) << 30), 0);
    close(fd);
  }
  const std::string locked = file("locked.bin", "code");
  chmod(locked.c_str(), 0);

  struct Row {
    std::string path;
    int status;
    const char* says;
  };
  std::vector<Row> rows = {
      {folder, 2, "is a folder, not a file"},
      {fifo, 2, "is a pipe (FIFO), not a regular file"},
      {"/dev/zero", 2, "is a device, not a regular file"},
      {loop, 2, "is a loop of symbolic links"},
  };
  // Root reads a file whatever its mode: the row only means something for
  // other users (the symbolic link loop above is unreadable for everyone).
  if (geteuid() != 0) rows.push_back({locked, 2, "cannot be read: Permission denied"});
  for (const Row& row : rows) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"image", "-p", "ZR32K1A", "-o", out(), row.path},
          {"program", row.path, "-p", "ZR32K1A"},
          {"zpf", "save", out("job.zpf"), "-p", "ZR32K1A", row.path},
          {"zpf", "info", row.path},
          {"zpf", "form", row.path}}) {
      SCOPED_TRACE(::testing::PrintToString(command));
      Outcome r = tolvar(command);
      EXPECT_EQ(r.status, row.status) << r.err;
      EXPECT_NE(r.err.find(row.path + ": " + row.says), std::string::npos) << r.err;
    }
  }

  // A 1 GiB sparse file: only what the part holds is read.
  Outcome r = tolvar({"image", "-p", "ZR32K1A", "-o", out(), sparse});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("too large"), std::string::npos) << r.err;
  r = tolvar({"image", "-p", "ZR32K1A", "-o", out(), sparse, "--truncate"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::file_size(out()), 0x10000u);
  r = tolvar({"zpf", "save", out("job.zpf"), "-p", "ZR32K1A", sparse});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("--truncate cuts it"), std::string::npos) << r.err;
  r = tolvar({"zpf", "save", out("job.zpf"), "-p", "ZR32K1A", sparse, "--truncate"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("65536 code bytes"), std::string::npos) << r.out;
  r = tolvar({"zpf", "info", sparse});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("is too large"), std::string::npos) << r.err;

  // Empty and garbage code files never reach the adapter.
  for (const std::string& bad : {file("empty.hex", ""), file("noise.hex", std::string(100, '\0'))}) {
    r = tolvar({"program", bad, "-p", "ZR32K1A"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out.find("Update Target ok !"), std::string::npos);
    EXPECT_EQ(r.err.find("Brisa is not exist"), std::string::npos) << r.err;
  }
}

}  // namespace
