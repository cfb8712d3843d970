/*
 * Exercises the platform layer against real system facilities such as the file system, the
 * environment, child processes and shared libraries. The tests share no objects, but environment
 * variables, folders and lock names reach beyond a single test, so folder and lock names carry the
 * process id, and variables and folders are dropped again at the end. Time is virtual where a wait
 * would be long. The ELF tests work in memory: note() encodes one note, elfImage() wraps notes
 * into a complete image, and findElfVersionNote() reads that image through a callback that refuses
 * ranges outside it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/elf_version_note.h"
#include "platform/errors.h"
#include "platform/helper_process.h"
#include "platform/instance_lock.h"
#include "platform/module.h"
#include "platform/resources.h"
#include "platform/settings.h"
#include "platform/ui.h"

namespace tolvar {
namespace {

// Returns an empty folder. Clearing it first matters because an aborted run with the same process
// id may have left files behind; calling it twice with one name therefore wipes the first folder.
std::filesystem::path tempFolder(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / ("tolvar-test-" + std::to_string(getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(Settings, RoundTripsIntsStringsAndBinaryAcrossInstances) {
  auto dir = tempFolder("settings");
  {
    // tempFolder() has not created the subfolder "a", so the writes below succeed only if the
    // store creates its own parent folder.
    Settings s(dir / "a" / "Tolvar_Programmer.ini");
    EXPECT_EQ(s.getInt("Settings", "BodyID", -1), -1);
    EXPECT_EQ(s.setInt("Settings", "BodyID", 44), 0u);
    // Backslashes and a line break would corrupt a line-based file unless the store escapes them,
    // and the zero byte in the binary value below must not end it early.
    EXPECT_EQ(s.setString("Settings", "LoadPath", "C:\\x y\\file.hex\nline"), 0u);
    EXPECT_EQ(s.setBinary("Settings", "pOR", {0xFE, 0x00, 0xFF}), 0u);
  }
  // A second instance after the first is destroyed: the values can come only from the file, not
  // from memory.
  Settings s(dir / "a" / "Tolvar_Programmer.ini");
  EXPECT_EQ(s.getInt("Settings", "BodyID"), 44);
  EXPECT_EQ(s.getString("Settings", "LoadPath"), "C:\\x y\\file.hex\nline");
  EXPECT_EQ(s.getBinary("Settings", "pOR"), (std::vector<uint8_t>{0xFE, 0x00, 0xFF}));
  // The same key under another section is not found, so a lookup has to honour the section.
  EXPECT_FALSE(s.getInt("Other", "BodyID"));
  // No temporary file is left beside the store.
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir / "a")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  std::filesystem::remove_all(dir);
}

TEST(Settings, ApplicationStoreLivesUnderXdgConfigHome) {
  auto dir = tempFolder("xdg");
  // Points the configuration root at the test's folder. It changes the whole process's
  // environment, hence the unsetenv below.
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  Settings s = Settings::forApplication(kCompanyKey, "TolvarSetup");
  EXPECT_EQ(s.file(), dir / "Local AppWizard-Generated Applications" / "TolvarSetup.ini");
  unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(dir);
}

TEST(Errors, ErrnoMapsOntoSystemNumbers) {
  EXPECT_EQ(errorFromErrno(ENOENT), 2u);
  // EACCES is 13 on Linux but must become 5, so passing errno through unchanged would fail here
  // even though ENOENT happens to be 2 on both sides.
  EXPECT_EQ(errorFromErrno(EACCES), 5u);
  EXPECT_EQ(errorFromErrno(ENOMEM), 8u);
  EXPECT_EQ(errorFromErrno(ETIMEDOUT), 1460u);
  for (uint32_t code : {2u, 5u, 8u, 13u, 21u, 258u, 1168u}) EXPECT_FALSE(errorMessage(code).empty()) << code;
  // An unknown code gives an empty text instead of a placeholder, which lets a caller detect it.
  EXPECT_TRUE(errorMessage(0xDEAD).empty());
}

TEST(Ui, SystemErrorBoxShowsTheCodeInItsCaption) {
  ScriptedUi ui;
  // 126 is 0x7E, which the caption pads to eight upper-case hex digits.
  ui.systemErrorBox(126);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].box.caption, "Error Code = 0x0000007E");
  EXPECT_EQ(ui.boxes[0].box.text, errorMessage(126));
  EXPECT_EQ(ui.boxes[0].box.icon, Icon::Error);
  EXPECT_FALSE(ui.boxes[0].box.owned);
}

// A helper's first line of output (as brisa-sim's greeting names its port);
// none from one that ends without a whole line.
TEST(HelperProcess, FirstLineOfItsKeptOutput) {
  uint32_t error = 0;
  // The shell's printf turns the escapes into CR LF. The sleep keeps the output open after both
  // lines, so the first line must be returned without waiting for the helper to end; exec puts
  // sleep in the shell's own process, leaving no extra child.
  auto talker = HelperProcess::start("/bin/sh", {"-c", "printf 'on tcp:127.0.0.1:4711\\r\\nlater\\n'; exec sleep 30"}, &error, true);
  ASSERT_TRUE(talker) << error;
  std::string line;
  ASSERT_TRUE(talker->firstLine(&line, 5000));
  // Both the CR and the LF are stripped.
  EXPECT_EQ(line, "on tcp:127.0.0.1:4711");

  auto mute = HelperProcess::start("/bin/sh", {"-c", "printf 'no line end'"}, &error, true);
  ASSERT_TRUE(mute) << error;
  EXPECT_FALSE(mute->firstLine(&line, 5000));
}

TEST(VirtualClock, WaitsCostNoRealTime) {
  VirtualClock clock;
  Event e(true);
  auto start = std::chrono::steady_clock::now();
  // The event is unset, so the wait runs out and moves the virtual tick by its full 30000; with
  // the sleep of 500 that makes 30500.
  EXPECT_FALSE(clock.waitEvent(e, 30000));
  clock.sleepMs(500);
  EXPECT_EQ(clock.tickMs(), 30500u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  e.set();
  // A set event is reported at once and leaves the tick where it was.
  EXPECT_TRUE(clock.waitEvent(e, 30000));
  EXPECT_EQ(clock.tickMs(), 30500u);
  // Waits on events are not recorded as sleeps.
  EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>{500});
}

TEST(InstanceLock, SecondHolderIsRefusedAndTheLockDiesWithItsHolder) {
  std::string name = "tolvar-test-lock-" + std::to_string(getpid());
  InstanceLock::Result r;
  auto first = InstanceLock::acquire(name, &r);
  ASSERT_TRUE(first);
  EXPECT_EQ(r, InstanceLock::Result::Acquired);
  // The second attempt comes from the same process, so a lock that the system owns per process,
  // such as a classic fcntl record lock, would not be refused here.
  EXPECT_FALSE(InstanceLock::acquire(name, &r));
  EXPECT_EQ(r, InstanceLock::Result::AlreadyRunning);
  first.reset();
  EXPECT_TRUE(InstanceLock::acquire(name, &r));
}

TEST(CodePage, AnsiRoundTripAndUnmappable) {
  // Fixes the code page so that the expected bytes do not depend on the machine's locale.
  setenv("TOLVAR_ANSI_CODEPAGE", "CP1252", 1);
  EXPECT_EQ(utf8ToAnsi("caf\xC3\xA9.hex"), std::string("caf\xE9.hex"));
  EXPECT_EQ(ansiToUtf8("caf\xE9"), "caf\xC3\xA9");
  // A three-byte character without a place in the code page becomes one question mark, not three.
  EXPECT_EQ(utf8ToAnsi("\xE7\xA8\x8B.bin"), "?.bin");
  EXPECT_EQ(toUtf8(toUtf16("\xE7\xAE\x80\xE4\xBD\x93 ok")), "\xE7\xAE\x80\xE4\xBD\x93 ok");
  unsetenv("TOLVAR_ANSI_CODEPAGE");
}

TEST(Resources, OwnTableCarriesVersionAndString101) {
  auto s = ownResource("STRING", 101);
  ASSERT_TRUE(s);
  // Comparing the whole range also shows that the entry carries no terminating zero.
  EXPECT_EQ(std::string(s->begin(), s->end()), "\xE9\x97\x9C\xE6\x96\xBC Tolvar_Programmer(&A)...");
  auto v = tableVersion(ownResources());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->part[0], 1);
  EXPECT_EQ(v->part[1], 4);
}

TEST(Module, LoadsTheDriverLibraryAndReadsItsVersionAndResources) {
  std::filesystem::path lib = std::filesystem::path(TOLVAR_BIN_DIR) / libraryFileName("M0Plus_Brisa");
  uint32_t err = 1;
  auto m = Module::load(lib, &err);
  ASSERT_TRUE(m) << err;
  auto v = m->fileVersion();
  ASSERT_TRUE(v);
  // A lower bound lets the library's version rise without a change here.
  EXPECT_GE(v->mostSignificant(), 0x00010003u);
  Version note;
  // Reads the version from the file on disk; it must agree with what the loaded module reports.
  EXPECT_EQ(readElfVersionNote(lib, &note), 0u);
  EXPECT_EQ(note, *v);
  EXPECT_FALSE(Module::load("/nonexistent/libX.so", &err));
  EXPECT_EQ(err, 126u);
}

// A 32- or 64-bit ELF image: header, a large body, a note section holding
// the given notes, then the section header table (a filler section and the
// note section).
std::string elfImage(bool is64, const std::string& notes, size_t body) {
  const size_t ehsize = is64 ? 64 : 52, shentsize = is64 ? 64 : 40;
  std::string f(ehsize + body, '\x5A');
  std::memset(f.data(), 0, ehsize);
  // Writes the magic, the class (1 for 32-bit, 2 for 64-bit), the data encoding (1 for
  // little-endian) and the version. The literal is split because E is a hex digit and would
  // otherwise join the \x7f escape.
  std::memcpy(f.data(), is64 ? "\x7f" "ELF\x02\x01\x01" : "\x7f" "ELF\x01\x01\x01", 7);
  const uint64_t noteOff = f.size();
  f += notes;
  const uint64_t shoff = f.size();
  const uint16_t ent = uint16_t(shentsize), num = 2;
  if (is64) {
    // Section table offset, entry size and entry count sit at different places in the two classes.
    // The copies use host byte order, so the image is right only on a little-endian host.
    std::memcpy(&f[0x28], &shoff, 8);
    std::memcpy(&f[0x3A], &ent, 2);
    std::memcpy(&f[0x3C], &num, 2);
  } else {
    const uint32_t off32 = uint32_t(shoff);
    std::memcpy(&f[0x20], &off32, 4);
    std::memcpy(&f[0x2E], &ent, 2);
    std::memcpy(&f[0x30], &num, 2);
  }
  // The filler comes first, so a finder has to check section types instead of taking the first
  // section.
  std::string filler(shentsize, '\0'), note(shentsize, '\0');
  const uint32_t progbits = 1, noteType = 7;
  std::memcpy(&filler[4], &progbits, 4);
  std::memcpy(&note[4], &noteType, 4);
  if (is64) {
    const uint64_t size = notes.size();
    std::memcpy(&note[0x18], &noteOff, 8);
    std::memcpy(&note[0x20], &size, 8);
  } else {
    const uint32_t off = uint32_t(noteOff), size = uint32_t(notes.size());
    std::memcpy(&note[0x10], &off, 4);
    std::memcpy(&note[0x14], &size, 4);
  }
  return f + filler + note;
}

// Encodes one ELF note: three 32-bit words, then name and descriptor, each padded to four bytes.
// The name size counts the terminating zero but not the padding: "Tolvar" gives 7, the name ends
// at 19 and is padded to 20, and an 8-byte descriptor brings the note to 28.
std::string note(const char* name, uint32_t type, const std::string& desc) {
  std::string n(12, '\0');
  const uint32_t namesz = uint32_t(std::strlen(name) + 1), descsz = uint32_t(desc.size());
  std::memcpy(&n[0], &namesz, 4);
  std::memcpy(&n[4], &descsz, 4);
  std::memcpy(&n[8], &type, 4);
  n.append(name, namesz);
  n.resize((n.size() + 3) & ~size_t(3), '\0');
  n += desc;
  n.resize((n.size() + 3) & ~size_t(3), '\0');
  return n;
}

// The version note is found by reading the headers and the note section
// only: the bytes read do not grow with the size of the file.
TEST(ElfVersionNote, ReadsOnlyTheHeadersAndTheNoteSection) {
  // The explicit length keeps the zero bytes, at which a plain literal would stop. The descriptor
  // holds four little-endian 16-bit parts: 1, 4, 0, 7.
  const std::string ours = note("Tolvar", 1, std::string("\x01\x00\x04\x00\x00\x00\x07\x00", 8));
  // The GNU note stands in front, so the finder must step over its 36 bytes to reach ours.
  const std::string notes = note("GNU", 3, std::string(20, '\x11')) + ours;
  for (bool is64 : {false, true}) {
    const std::string file = elfImage(is64, notes, 8u << 20);
    uint64_t bytesRead = 0;
    ReadAt readAt = [&](uint64_t offset, void* buffer, size_t n) {
      // Comparing the offset first keeps the subtraction from wrapping below zero.
      if (offset > file.size() || n > file.size() - offset) return false;
      std::memcpy(buffer, file.data() + offset, n);
      bytesRead += n;
      return true;
    };
    Version v;
    ASSERT_EQ(findElfVersionNote(readAt, file.size(), &v), 0u) << is64;
    EXPECT_EQ(v.part[0], 1);
    EXPECT_EQ(v.part[1], 4);
    EXPECT_EQ(v.part[2], 0);
    EXPECT_EQ(v.part[3], 7);
    // One pass over the 64-bit image needs 64 bytes of header, 128 of section table and 64 of
    // notes, 256 in all, against a body of 8 MiB.
    EXPECT_LT(bytesRead, 1024u) << is64;
  }
}

TEST(ElfVersionNote, RefusesWhatIsNotOursOrPointsOutsideTheFile) {
  const std::string ours = note("Tolvar", 1, std::string(8, '\x01'));
  struct Case {
    const char* what;
    std::string file;
    uint32_t expected;
  };
  std::string bigEndian = elfImage(true, ours, 16);
  bigEndian[5] = 2;
  std::string tableOutside = elfImage(false, ours, 16);
  const uint32_t far = 0x7FFFFFF0;
  std::memcpy(&tableOutside[0x20], &far, 4);
  std::string noteOutside = elfImage(true, ours, 16);
  const uint64_t farNote = 1ull << 40;
  // The note section's header is the last 64 bytes of a 64-bit image, and 0x18 is its file offset
  // field.
  std::memcpy(&noteOutside[noteOutside.size() - 64 + 0x18], &farNote, 8);
  // A damaged header or section table is a bad format, whereas an unusable or foreign note counts
  // as no version at all. In the last case the section ends after 24 bytes, leaving 4 of the 8
  // descriptor bytes the note announces.
  const Case cases[] = {
      {"empty", "", kErrorBadFormat},
      {"not ELF", std::string(128, 'x'), kErrorBadFormat},
      {"big-endian", bigEndian, kErrorBadFormat},
      {"section table outside", tableOutside, kErrorBadFormat},
      {"note section outside", noteOutside, kErrorResourceTypeNotFound},
      {"another vendor's note", elfImage(true, note("Other", 1, std::string(8, '\x01')), 16),
       kErrorResourceTypeNotFound},
      {"note cut short", elfImage(false, ours.substr(0, ours.size() - 4), 16), kErrorResourceTypeNotFound},
  };
  for (const Case& c : cases) {
    ReadAt readAt = [&](uint64_t offset, void* buffer, size_t n) {
      if (offset > c.file.size() || n > c.file.size() - offset) return false;
      std::memcpy(buffer, c.file.data() + offset, n);
      return true;
    };
    Version v;
    EXPECT_EQ(findElfVersionNote(readAt, c.file.size(), &v), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tolvar
