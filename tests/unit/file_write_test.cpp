// The shared file writer and reader: what they refuse, links, temporaries a
// killed run left, and the in-place write where the folder takes no new file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/errors.h"
#include "platform/file_write.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path dir;
  explicit Folder(const std::string& name) {
    dir = fs::temp_directory_path() / ("tolvar-file-write-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Folder() {
    setFileFaultHook(nullptr);
    fs::remove_all(dir);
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
