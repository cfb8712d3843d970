// The shared file writer and reader: what they refuse, links, temporaries a
// killed run left, and the in-place write where the folder takes no new file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/errors.h"
#include "platform/file_journal.h"
#include "platform/file_write.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own, and the user's state folder (where in-place
// writes keep their journals) beside it.
struct Folder {
  fs::path dir, state;
  explicit Folder(const std::string& name) {
    dir = fs::temp_directory_path() / ("tolvar-file-write-" + std::to_string(getpid()) + "-" + name);
    state = dir.string() + "-state";
    fs::remove_all(dir);
    fs::remove_all(state);
    fs::create_directories(dir);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
  }
  ~Folder() {
    setFileFaultHook(nullptr);
    unsetenv("XDG_STATE_HOME");
    fs::remove_all(dir);
    fs::remove_all(state);
  }
  size_t journals() const {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(state / "tolvar", ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
};

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

uint32_t put(const fs::path& p, const std::string& text) { return writeFileAtomically(p, text.data(), text.size()); }

TEST(FileWrite, DirectoriesDevicesAndFifosAreRefusedAndLeftAsTheyAre) {
  Folder f("kinds");
  fs::create_directory(f.dir / "dir");
  ASSERT_EQ(::mkfifo((f.dir / "fifo").c_str(), 0644), 0);
  const bool device = ::mknod((f.dir / "dev").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
  // A link to a device is followed to the device, and refused as it.
  fs::create_symlink(f.dir / (device ? "dev" : "fifo"), f.dir / "link");
  struct Case {
    const char* name;
    uint32_t code;
    const char* kind;
  } cases[] = {{"dir", kErrorAccessDenied, "a directory"},
               {"fifo", kErrorNotSupported, "a FIFO"},
               {"dev", kErrorNotSupported, "a device"},
               {"link", kErrorNotSupported, device ? "a device" : "a FIFO"}};
  for (const auto& c : cases) {
    if (!device && std::string(c.name) == "dev") continue;
    const auto before = fs::symlink_status(f.dir / c.name).type();
    EXPECT_EQ(put(f.dir / c.name, "bytes"), c.code) << c.name;
    EXPECT_EQ(fs::symlink_status(f.dir / c.name).type(), before) << c.name;
    EXPECT_EQ(fileKindName(f.dir / c.name), c.kind);
    std::string out = "old";
    // Reading never blocks on a FIFO nobody writes into.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readRegularFile(f.dir / c.name, 1 << 20, &out), c.code) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(out, "");
  }
  for (const auto& e : fs::directory_iterator(f.dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST(FileWrite, ReadingIsBoundedAndMissingFilesAreSaidSo) {
  Folder f("read");
  write(f.dir / "big", std::string(100, 'x'));
  std::string out;
  EXPECT_EQ(readRegularFile(f.dir / "big", 99, &out), kErrorNotEnoughMemory);
  EXPECT_EQ(readRegularFile(f.dir / "big", 100, &out), kOk);
  EXPECT_EQ(out.size(), 100u);
  EXPECT_EQ(readRegularFile(f.dir / "none", 100, &out), kErrorFileNotFound);
}

TEST(FileWrite, LinksAreFollowedAndTheirTargetReplaced) {
  Folder f("links");
  fs::create_directory(f.dir / "real");
  write(f.dir / "real" / "file", "old");
  fs::permissions(f.dir / "real" / "file", fs::perms(0640));
  fs::create_symlink("real/file", f.dir / "first");
  fs::create_symlink("first", f.dir / "second");  // a chain, relative to each link's folder
  fs::create_symlink("real/new", f.dir / "dangling");
  ASSERT_EQ(put(f.dir / "second", "new"), kOk);
  EXPECT_TRUE(fs::is_symlink(f.dir / "second"));
  EXPECT_TRUE(fs::is_symlink(f.dir / "first"));
  EXPECT_EQ(read(f.dir / "real" / "file"), "new");
  EXPECT_EQ(fs::status(f.dir / "real" / "file").permissions(), fs::perms(0640));
  ASSERT_EQ(put(f.dir / "dangling", "made"), kOk);
  EXPECT_TRUE(fs::is_symlink(f.dir / "dangling"));
  EXPECT_EQ(read(f.dir / "real" / "new"), "made");
  fs::create_symlink("loop", f.dir / "loop");
  EXPECT_NE(put(f.dir / "loop", "x"), kOk);
}

TEST(FileWrite, TemporariesOfAKilledRunAreRemovedButALiveWritersAreKept) {
  Folder f("stale");
  write(f.dir / "out.bin.tmp-abc123", "half of a killed write");
  write(f.dir / "out.bin.tmp-live01", "a writer still at work");
  write(f.dir / "other.bin.tmp-abc123", "another file's");
  write(f.dir / "out.bin.tmp-toolong1", "not one of ours");
  int live = ::open((f.dir / "out.bin.tmp-live01").c_str(), O_RDONLY);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  ASSERT_EQ(put(f.dir / "out.bin", "content"), kOk);
  ::close(live);
  EXPECT_EQ(read(f.dir / "out.bin"), "content");
  EXPECT_FALSE(fs::exists(f.dir / "out.bin.tmp-abc123"));
  EXPECT_TRUE(fs::exists(f.dir / "out.bin.tmp-live01"));
  EXPECT_TRUE(fs::exists(f.dir / "other.bin.tmp-abc123"));
  EXPECT_TRUE(fs::exists(f.dir / "out.bin.tmp-toolong1"));
}

// A read-only file (no write permission for anyone) is refused with access
// denied and stays as it was; a name at the file system's limit still gets a
// temporary that fits beside it, and a killed run's one is cleared.
TEST(FileWrite, AReadOnlyFileIsRefusedAndNamesAtTheLimitAreWritten) {
  Folder f("limits");
  ASSERT_EQ(put(f.dir / "TOOLS.INI", "old"), kOk);
  fs::permissions(f.dir / "TOOLS.INI", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(put(f.dir / "TOOLS.INI", "new"), kErrorAccessDenied);
  EXPECT_EQ(read(f.dir / "TOOLS.INI"), "old");
  EXPECT_EQ(fs::status(f.dir / "TOOLS.INI").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  for (size_t length : {244u, 245u, 250u, 255u}) {
    const std::string name(length, 'n');
    write(f.dir / (name.substr(0, 244) + ".tmp-abc123"), "half of a killed write");
    EXPECT_EQ(put(f.dir / name, "content"), kOk) << length;
    EXPECT_EQ(read(f.dir / name), "content") << length;
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(f.dir)) files += e.path().filename() != "TOOLS.INI";
    EXPECT_EQ(files, 1u) << length;  // no temporary of this write or the killed one is left
    fs::remove(f.dir / name);
  }
}

TEST(FileWrite, AFolderWithoutRoomForANewFileGetsTheContentInPlace) {
  Folder f("inplace");
  write(f.dir / "TOOLS.INI", "a much longer old content than the new one");
  struct stat before;
  ::stat((f.dir / "TOOLS.INI").c_str(), &before);
  setFileFaultHook([](FileStep step, const fs::path&) { return step == FileStep::Create ? EACCES : 0; });
  ASSERT_EQ(put(f.dir / "TOOLS.INI", "new"), kOk);
  EXPECT_EQ(read(f.dir / "TOOLS.INI"), "new");
  struct stat after;
  ::stat((f.dir / "TOOLS.INI").c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // A new file has no old one to write into: the folder's refusal stands.
  EXPECT_EQ(put(f.dir / "NEW.INI", "x"), kErrorAccessDenied);
  EXPECT_FALSE(fs::exists(f.dir / "NEW.INI"));
}

// Each disk step of a write stopped in turn, by an error there or by a kill
// there, in a folder that takes new files, in one that takes none, and for a
// file that cannot be renamed over: once the next write of the file has
// begun, the file holds its old content or its new one, whole, and no
// journal or temporary is left. Where the room cannot be had the old
// content stays and the write says the disk is full.
TEST(FileWrite, AWriteStoppedAtAnyStepLeavesTheFileWholeInEveryKindOfFolder) {
  const std::string before = "[ARMADS]\nPath=old\n";
  const std::string after = "[ARMADS]\nPath=new\nTDRV10=the driver entry, longer than the old content\n";
  enum class Kind { NewFiles, NoNewFile, MountedOnItsOwn };
  for (Kind kind : {Kind::NewFiles, Kind::NoNewFile, Kind::MountedOnItsOwn}) {
    for (bool kill : {false, true}) {
      for (size_t k = 0;; ++k) {
        SCOPED_TRACE(::testing::Message() << "folder kind " << int(kind) << (kill ? ", killed" : ", failed")
                                          << " at step " << k);
        Folder f("stopped");
        const fs::path ini = f.dir / "TOOLS.INI";
        write(ini, before);
        size_t steps = 0;
        FileStep stoppedAt{};
        bool stopped = false;
        setFileFaultHook([&](FileStep step, const fs::path&) {
          if (kind == Kind::NoNewFile && step == FileStep::Create) return EACCES;
          if (kind == Kind::MountedOnItsOwn && step == FileStep::Rename) return EXDEV;
          if (steps++ != k) return 0;
          if (kill) _exit(0);
          stopped = true;
          stoppedAt = step;
          return step == FileStep::Reserve ? ENOSPC : EIO;
        });
        bool done = false;
        if (kill) {
          const pid_t pid = fork();
          ASSERT_GE(pid, 0);
          if (pid == 0) _exit(put(ini, after) == kOk ? 3 : 4);
          int status = 0;
          waitpid(pid, &status, 0);
          ASSERT_TRUE(WIFEXITED(status));
          ASSERT_NE(WEXITSTATUS(status), 4);
          done = WEXITSTATUS(status) == 3;  // k is past the last step
        } else {
          const uint32_t result = put(ini, after);
          done = !stopped;
          if (done) EXPECT_EQ(result, kOk);
          else EXPECT_NE(result, kOk);
          if (stopped && stoppedAt == FileStep::Reserve) {
            EXPECT_EQ(result, kErrorDiskFull);
            EXPECT_EQ(read(ini), before);
            EXPECT_EQ(f.journals(), 0u);
          }
        }
        setFileFaultHook(nullptr);
        if (done) {
          EXPECT_EQ(read(ini), after);
          EXPECT_EQ(f.journals(), 0u);
          EXPECT_GT(k, 1u);
          break;
        }
        // What the next write of the file does first.
        EXPECT_EQ(completeInterruptedWrite(ini), kOk);
        removeStaleTemporaries(ini);
        const std::string now = read(ini);
        EXPECT_TRUE(now == before || now == after) << now;
        EXPECT_EQ(f.journals(), 0u);
        EXPECT_EQ(std::distance(fs::directory_iterator(f.dir), fs::directory_iterator()), 1);
        ASSERT_LT(k, 20u);
      }
    }
  }
}

// A journal a killed write left is carried out by the next write of the
// file, before that write's own content.
TEST(FileWrite, TheNextWriteFinishesAnInPlaceWriteThatWasKilled) {
  Folder f("journal");
  const fs::path ini = f.dir / "TOOLS.INI";
  write(ini, "old old old old");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setFileFaultHook([&](FileStep step, const fs::path& p) {
      if (step == FileStep::Create) return EACCES;
      if (step == FileStep::Write && p == ini) _exit(0);  // half way through the file itself
      return 0;
    });
    _exit(put(ini, "the new content") == kOk ? 3 : 4);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(read(ini), "old old old old");
  EXPECT_NE(read(ini), "the new content");  // half of each, until the next write
  ASSERT_EQ(f.journals(), 1u);
  // The next write (here to a new folder state: it takes new files again).
  std::vector<std::string> seen;
  setFileFaultHook([&](FileStep step, const fs::path&) {
    if (step == FileStep::Create) seen.push_back(read(ini));
    return 0;
  });
  ASSERT_EQ(put(ini, "a later content"), kOk);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "the new content");
  EXPECT_EQ(read(ini), "a later content");
  EXPECT_EQ(f.journals(), 0u);
}

TEST(FileWrite, AFailedWriteOrRenameLeavesTheOldFileAndNoTemporary) {
  for (FileStep failing : {FileStep::Write, FileStep::Rename}) {
    Folder f("fail");
    write(f.dir / "keep", "old");
    setFileFaultHook([failing](FileStep step, const fs::path&) { return step == failing ? ENOSPC : 0; });
    EXPECT_EQ(put(f.dir / "keep", "new content"), kErrorDiskFull);
    EXPECT_EQ(read(f.dir / "keep"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir), fs::directory_iterator()), 1);
  }
}

TEST(FileWrite, NewFilesTakeTheCreationMaskOrTheGivenMode) {
  Folder f("mode");
  mode_t old = ::umask(027);
  EXPECT_EQ(put(f.dir / "plain", "x"), kOk);
  ::umask(old);
  EXPECT_EQ(fs::status(f.dir / "plain").permissions(), fs::perms(0640));
  EXPECT_EQ(writeFileAtomically(f.dir / "tool", "x", 1, 0755), kOk);
  EXPECT_EQ(fs::status(f.dir / "tool").permissions(), fs::perms(0755));
  EXPECT_EQ(removeFile(f.dir / "tool"), kOk);
  EXPECT_EQ(removeFile(f.dir / "tool"), kOk);
  EXPECT_EQ(removeFile(f.dir), kErrorAccessDenied);
}

}  // namespace
}  // namespace tolvar
