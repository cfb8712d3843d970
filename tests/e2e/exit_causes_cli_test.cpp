// One cause, one exit status, one text, whichever command meets it: a code
// file larger than the part, a file that is no project, a project file too
// large to be one, folders and files that are another kind of file, loops of
// symbolic links. The texts say what the file is, never a Windows error text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/tolvar_run.h"

namespace {

namespace fs = std::filesystem;
using tolvar::test::Outcome;

const std::string kBlink = std::string(TOLVAR_FIXTURES) + "/../../samples/blink.hex";

TEST(ExitCauses, EachCauseHasOneStatusAndOneTextInEveryCommand) {
  const fs::path dir = fs::temp_directory_path() / ("tolvar-causes-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  fs::create_directories(dir / "mdk");
  auto at = [&](const char* name) { return (dir / name).string(); };
  std::ofstream(dir / "big.bin", std::ios::binary) << std::string(0x10000 + 16, '\x5A');
  std::ofstream(dir / "garbage.zpf", std::ios::binary) << std::string(4096, '\x17');
  {
    std::ofstream huge(dir / "huge.zpf", std::ios::binary);
    huge.seekp((std::streamoff(1) << 30) - 1);
    huge.put('\0');  // 1 GiB, sparse
  }
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(at("mdk/TOOLS.INI").c_str(), 0644), 0);
  fs::create_symlink("loop", dir / "loop");
  const std::string tooLarge = "refused (larger than the part's code area; --truncate cuts it)";
  const std::string notAProject = "This file is incompatible format and unable to open !";

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;  // after "<path>: ", in the output or the errors
  } cases[] = {
      {{"image", at("big.bin"), "--part", "ZR32K1A", "-o", at("out.bin")}, 2, at("big.bin") + ": " + tooLarge},
      {{"zpf", "save", at("out.zpf"), "--part", "ZR32K1A", at("big.bin")}, 2, at("big.bin") + ": " + tooLarge},
      {{"program", at("big.bin"), "--part", "ZR32K1A"}, 2, at("big.bin") + ": " + tooLarge},
      {{"zpf", "info", at("garbage.zpf")}, 2, notAProject},
      {{"zpf", "form", at("garbage.zpf")}, 2, at("garbage.zpf") + ": " + notAProject},
      {{"program", at("garbage.zpf")}, 2, notAProject},
      {{"program", at("huge.zpf")}, 2, at("huge.zpf") + ": is too large (1073741824 bytes"},
      {{"setup", "status", "--mdk", at("fifo")}, 2, at("fifo") + ": is a FIFO, not a folder"},
      {{"setup", "install", "--mdk", "/dev/null"}, 2, "/dev/null: is a device, not a folder"},
      {{"setup", "status", "--mdk", at("mdk")}, 2, at("mdk/TOOLS.INI") + ": is a pipe (FIFO), not a regular file"},
      {{"image", kBlink, "--part", "ZR32K1A", "-o", at("loop")}, 2, at("loop") + ": is a loop of symbolic links"},
      {{"image", at("loop"), "--part", "ZR32K1A", "-o", at("out.bin")}, 2,
       at("loop") + ": is a loop of symbolic links"},
      {{"image", kBlink, "--part", "ZR32K1A", "-o", at("folder")}, 2, at("folder") + ": is a folder, not a file"},
      {{"zpf", "save", at("folder"), "--part", "ZR32K1A", kBlink}, 2, at("folder") + ": is a folder, not a file"},
      {{"image", kBlink, "--part", "ZR32K1A", "-o", at("fifo")}, 2,
       at("fifo") + ": is a pipe (FIFO), not a regular file"},
      {{"image", kBlink, "--part", "ZR32K1A", "-o", "/dev/null"}, 2, "/dev/null: is a device, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome r = tolvar::test::runTolvar(dir, c.args,
                                        {{"BRISA_SIM_SOCKET", at("no-adapter.sock")}, {"XDG_CONFIG_HOME", at("config")},
                                         {"XDG_STATE_HOME", at("state")}, {"TMPDIR", dir.string()}});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    for (const char* windows : {"(error ", "Access is denied", "The request is not supported", "A device attached"})
      EXPECT_EQ(r.err.find(windows), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
  EXPECT_FALSE(fs::exists(dir / "out.zpf"));
  EXPECT_EQ(fs::status(dir / "fifo").type(), fs::file_type::fifo);
  fs::remove_all(dir);
}

}  // namespace
