// One cause, one exit status, one text, whichever command meets it: a code
// file larger than the part, a file that is no project, a project file too
// large to be one, folders and files that are another kind of file, loops of
// symbolic links, folders that are missing or closed to the user. The texts
// say what the file is, never a Windows error text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/tolvar_run.h"

namespace {

namespace fs = std::filesystem;
using tolvar::test::Outcome;

// Builds a scratch folder of awkward inputs and output targets, then runs the command line once
// per row of a table and compares exit status and message. Rows reach the files only by path, so
// every fixture, good.zpf included, must exist before the loop starts. All rows share the one
// folder. What the refused runs must not have created or replaced is therefore checked once, after
// the loop, and the folder is removed last.
const std::string kBlink = std::string(TOLVAR_FIXTURES) + "/../../samples/blink.hex";

TEST(ExitCauses, EachCauseHasOneStatusAndOneTextInEveryCommand) {
  const fs::path dir = fs::temp_directory_path() / ("tolvar-causes-" + std::to_string(getpid()));
  // A folder left by an earlier process with the same id would make mkfifo and create_symlink
  // fail, since neither replaces an existing entry.
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  fs::create_directories(dir / "mdk");
  auto at = [&](const char* name) { return (dir / name).string(); };
  // 65536 + 16 = 65552 bytes, so the file runs 16 bytes past 64 KiB.
  std::ofstream(dir / "big.bin", std::ios::binary) << std::string(0x10000 + 16, '\x5A');
  std::ofstream(dir / "garbage.zpf", std::ios::binary) << std::string(4096, '\x17');
  {
    std::ofstream huge(dir / "huge.zpf", std::ios::binary);
    // Seeking to offset 1073741823 and writing one byte gives a size of 1073741824, the number the
    // huge.zpf row expects in the message.
    huge.seekp((std::streamoff(1) << 30) - 1);
    huge.put('\0');  // 1 GiB, sparse
  }
  // A plain open of a FIFO for reading blocks until a writer appears, so a command has to look at
  // the file type first or the run would hang here.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(at("mdk/TOOLS.INI").c_str(), 0644), 0);
  // The target is relative and resolves inside dir, so the link points to itself and following it
  // never reaches a file.
  fs::create_symlink("loop", dir / "loop");
  std::ofstream(dir / "plain.txt") << "a file, not a folder\n";
  // A folder this user may not write into: for root, whom no permission bit
  // stops, one that is no place for files (sysfs).
  const std::string closed = ::geteuid() == 0 ? std::string("/sys") : at("closed");
  // Read and execute without write lets the path be looked up but no file be created, so the
  // failure is a denied write and not a missing folder.
  if (::geteuid() != 0) {
    fs::create_directories(closed);
    fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const std::string closedOut = closed + "/tolvar-causes-" + std::to_string(getpid()) + ".bin";
  const std::string missing = at("nowhere");
  const std::string tooLarge = "refused (larger than the part's code area; --truncate cuts it)";
  const std::string notAProject = "This file is incompatible format and unable to open !";

  // Status 2 goes with inputs and targets refused for what they are, status 1 with the two writes
  // that permissions stop. The text is matched as a substring, so a row may give only its
  // beginning, as the huge.zpf row does.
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
      // Folders that are not there, or not folders; and a folder closed to this user.
      {{"image", at("nothere.hex"), "--part", "ZR32K1A", "-o", at("out.bin")}, 2, at("nothere.hex") + ": does not exist"},
      {{"image", kBlink, "--part", "ZR32K1A", "-o", missing + "/out.bin"}, 2,
       missing + ": does not exist (the folder of out.bin)"},
      {{"zpf", "save", missing + "/out.zpf", "--part", "ZR32K1A", kBlink}, 2,
       missing + ": does not exist (the folder of out.zpf)"},
      {{"zpf", "form", at("good.zpf"), "--bmp", missing + "/form.bmp"}, 2,
       missing + ": does not exist (the folder of form.bmp)"},
      {{"image", kBlink, "--part", "ZR32K1A", "-o", at("plain.txt") + "/out.bin"}, 2,
       at("plain.txt") + ": is a file, not a folder (the folder of out.bin)"},
      {{"setup", "status", "--mdk", missing}, 2, missing + ": does not exist"},
      {{"setup", "install", "--mdk", missing}, 2, missing + ": does not exist"},
      {{"image", kBlink, "--part", "ZR32K1A", "-o", closedOut}, 1, closedOut + ": cannot be written: permission denied"},
      {{"zpf", "form", at("good.zpf"), "--pdf", closedOut}, 1, closedOut + ": cannot be written: permission denied"},
  };
  // The two "zpf form" rows that write to bad places need a readable project; without it they
  // would fail on their input instead of their output.
  ASSERT_EQ(tolvar::test::runTolvar(dir, {"zpf", "save", at("good.zpf"), "--part", "ZR32K1A", kBlink},
                                    {{"XDG_CONFIG_HOME", at("config")}, {"TMPDIR", dir.string()}})
                .status,
            0);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // No socket is created at the adapter path, so the "program" rows must get their status 2 from
    // the code file, with no adapter present.
    Outcome r = tolvar::test::runTolvar(dir, c.args,
                                        {{"BRISA_SIM_SOCKET", at("no-adapter.sock")}, {"XDG_CONFIG_HOME", at("config")},
                                         {"XDG_STATE_HOME", at("state")}, {"TMPDIR", dir.string()}});
    EXPECT_EQ(r.status, c.status) << r.err;
    // Both streams are joined because the message may appear in either.
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    for (const char* windows : {"(error ", "Access is denied", "The request is not supported", "A device attached",
                                "The file cannot be found", "The path cannot be found"})
      EXPECT_EQ(r.err.find(windows), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
  EXPECT_FALSE(fs::exists(dir / "out.zpf"));
  // Writing a new file and renaming it over the target would have turned the FIFO into a regular
  // file.
  EXPECT_EQ(fs::status(dir / "fifo").type(), fs::file_type::fifo);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists(closedOut));
  // Write permission is needed to delete anything a run left inside. For root the path is /sys,
  // whose mode must stay untouched.
  if (::geteuid() != 0) fs::permissions(closed, fs::perms::owner_all);
  fs::remove_all(dir);
}

}  // namespace
