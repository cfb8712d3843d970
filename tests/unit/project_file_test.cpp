/*
 * Checks the project file format, in which a code image is followed by a trailer that describes
 * it. The fixture's save() turns the code, a ProjectFile record and the current part into file
 * bytes, and also fills in the record's keys, lengths and checksum. Tests then compare those bytes
 * with the layout, read them back through readTrailer() and checkProjectImage(), or damage them
 * first. Because the trailer has a checksum, a test that alters trailer bytes calls fixChecksum()
 * when it wants a later check to be the one that refuses. Clock and time zone are fixed, so save
 * time and keys can be predicted.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/clock.h"
#include "platform/errors.h"
#include "programmer/project/project_file.h"
#include "programmer/project/project_save.h"
#include "programmer/shell/code_buffer.h"
#include "programmer/shell/current_part.h"

namespace tolvar::programmer {
namespace {

// The format stores 16-bit sums, so only the low half of the checksum is kept.
uint16_t sum16(std::span<const uint8_t> b) { return uint16_t(checksum(b)); }

class ProjectFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailer stores the save time as calendar fields; with UTC in force they are the same on
    // every machine.
    setenv("TZ", "UTC", 1);
    tzset();
    part.partIndex = 44;
    part.optionByteCount = 8;
    // Bytes past the eight option bytes stay 0xFF, which is what the layout test expects up to
    // offset 128 of the option area.
    part.optionBytes.fill(0xFF);
    uint8_t opts[8] = {0xFE, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0xF5, 0x6F};
    std::memcpy(part.optionBytes.data(), opts, 8);
    code = {0x00, 0x20, 0x00, 0x20, 0xC1, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x55};
    // Size and checksum must describe the code; a test that replaces the code has to update both.
    part.codeSize = uint32_t(code.size());
    part.codeChecksum = sum16(code);
    part.defaultsFlag = 1;
    // The keys are multiplied by the tick count, which starts at 0, so without this step both
    // would be 0. At 456 ms the save time still falls in second 9.
    clock.advance(456);
  }

  // Returns the code followed by the trailer. The record is changed by the call, so a test that
  // needs the earlier values must copy it first.
  std::vector<uint8_t> save(ProjectFile& record) { return projectFileBytes(code, record, part, clock); }

  // Rewrites the trailer checksum after a test has changed trailer bytes.
  static void fixChecksum(std::vector<uint8_t>& file) {
    size_t n = file.size();
    // The trailer ends with its checksum and then its length, both 16-bit big-endian, so it can be
    // located from the end of the file. The file must have at least four bytes.
    size_t length = size_t(file[n - 2] << 8 | file[n - 1]);
    // Some tests store a length larger than the file; without the cut, last() would reach before
    // its first byte.
    length = std::min(length, n);
    // The sum is defined with its own two bytes as zero.
    file[n - 4] = file[n - 3] = 0;
    uint16_t sum = sum16(std::span(file).last(length));
    file[n - 4] = uint8_t(sum >> 8);
    file[n - 3] = uint8_t(sum);
  }

  CurrentPart part;
  std::vector<uint8_t> code;
  VirtualClock clock;  // 2024-05-08 06:07:09 UTC
};

TEST_F(ProjectFileTest, ResetDefaults) {
  ProjectFile p;
  // These fields are changed first so that reset() has something to undo.
  p.partIndex = 3;
  p.codeFileNameLength = 4;
  p.offlineSettings.maxCounter = 9;
  p.reset();
  // The magic fills its 16 bytes without a terminating zero, so the length is given.
  EXPECT_EQ(std::string(p.magic.data(), 16), "zentrio. ZPF 3.0");
  EXPECT_EQ(p.partIndex, 0xFFFF);
  EXPECT_EQ(p.codeFileNameLength, 0);
  // 128 bytes for options, 32 for the reserved block and 16 for the key fields.
  EXPECT_EQ(p.optionAreaLength, 176);
  EXPECT_EQ(p.optionArea[0], 0xFF);
  EXPECT_EQ(p.optionArea[175], 0xFF);
  EXPECT_EQ(p.spareByte2, 0xFF);
  EXPECT_EQ(p.spareByte1, 0);
  EXPECT_EQ(p.auxWord, 0x0100);
  EXPECT_EQ(p.formatVersion, 0x0302);
  EXPECT_EQ(p.defaultsFlag, 1);
  EXPECT_EQ(p.recordType, 24);
  EXPECT_EQ(p.keyByte, 5);
  EXPECT_EQ(p.offlineSettings.maxCounter, 0);
  EXPECT_EQ(std::string(p.offlineSettings.serialString.begin(), p.offlineSettings.serialString.end()),
            std::string(12, ' '));
}

TEST_F(ProjectFileTest, TrailerLayoutIsBigEndianWithKeysInTheOptionArea) {
  ProjectFile record;
  record.setCodeFileName("app.hex");
  record.reservedBlock.fill(0xA7);
  auto file = save(record);
  // Name, option area, empty ISP name and 57 fixed bytes: 16 of magic, 1 for the name length, 16
  // before the option area and 24 after it. That makes 240, which still fits the low length byte.
  const size_t L = 7 + 176 + 0 + 57;
  ASSERT_EQ(file.size(), code.size() + L);
  EXPECT_TRUE(std::equal(code.begin(), code.end(), file.begin()));
  const uint8_t* t = file.data() + code.size();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t), 16), "zentrio. ZPF 3.0");
  EXPECT_EQ(t[16], 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + 17), 7), "app.hex");
  const uint8_t* a = t + 17 + 7;
  // Code size 11 in four bytes, the code checksum in two, then the part index 44, the defaults
  // flag and the option area length.
  EXPECT_EQ(std::vector<uint8_t>(a, a + 16),
            (std::vector<uint8_t>{0, 0, 0, 11, uint8_t(part.codeChecksum >> 8), uint8_t(part.codeChecksum), 0, 0, 0,
                                  0, 0, 0, 0, 44, 1, 176}));
  const uint8_t* area = a + 16;
  EXPECT_EQ(std::vector<uint8_t>(area, area + 8), std::vector<uint8_t>(part.optionBytes.begin(), part.optionBytes.begin() + 8));
  for (size_t i = 8; i < 128; ++i) ASSERT_EQ(area[i], 0xFF) << i;
  for (size_t i = 128; i < 160; ++i) ASSERT_EQ(area[i], 0xA7) << i;
  // The keys come from the C library generator seeded with the time, times the tick count.
  KeyRandom random{uint32_t(clock.now())};
  uint32_t ticks = uint32_t(clock.tickMs());
  uint16_t atpg = uint16_t(ticks * uint32_t(random.next()));
  uint32_t key = ticks * uint32_t(random.next());
  EXPECT_EQ(record.atpgKey, atpg);
  EXPECT_EQ(record.randomKey, key);
  EXPECT_EQ(std::vector<uint8_t>(area + 160, area + 165),
            (std::vector<uint8_t>{uint8_t(key >> 24), uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key), 5}));
  for (size_t i = 165; i < 176; ++i) ASSERT_EQ(area[i], 0xFF) << i;
  const uint8_t* b = area + 176;
  // The two checksum bytes are compared with themselves here, as they are verified separately
  // below.
  EXPECT_EQ(std::vector<uint8_t>(b, b + 24),
            (std::vector<uint8_t>{0, 0xFF, 0, 0, 0, 0, 0, uint8_t(atpg >> 8), uint8_t(atpg), 24, 5, 8, 6, 7, 9, 3, 2,
                                  1, 0, 24, b[20], b[21], 0, uint8_t(L)}));
  uint32_t sum = 0;
  // Leaves out the last four bytes and then adds the two length bytes back, which equals summing
  // the trailer with its checksum as zero.
  for (size_t i = 0; i < L - 4; ++i) sum += t[i];
  sum += t[L - 2] + t[L - 1];
  EXPECT_EQ(b[20] << 8 | b[21], int(sum & 0xFFFF));
}

TEST_F(ProjectFileTest, RoundTripCarriesFieldsThrough) {
  ProjectFile record;
  record.setCodeFileName("Prüfcode.bin");
  const char isp[] = "isp_v2.bin";
  // The ISP name is set as length and bytes; no terminator is stored, so the length alone marks
  // its end.
  record.ispCodeNameLength = uint8_t(std::strlen(isp));
  std::memcpy(record.ispCodeName.data(), isp, record.ispCodeNameLength);
  for (size_t i = 0; i < 32; ++i) record.reservedBlock[i] = uint8_t(i * 7);
  record.keyByte = 0x3C;
  record.spareByte1 = 0x11;
  record.spareByte2 = 0x22;
  auto file = save(record);
  // The name's ANSI form has one byte per character; the length counts bytes.
  EXPECT_EQ(record.codeFileNameLength, 12);
  EXPECT_EQ(file[code.size() + 16], 12);
  EXPECT_EQ(file[code.size() + 17 + 2], 0xFC);
  EXPECT_EQ(record.trailerLength, 12 + 176 + 10 + 57);

  // The quick test returns the record type for a valid image and 0 for one it refuses.
  EXPECT_EQ(checkProjectImage(file), 24);
  ProjectFile loaded;
  TrailerResult r = loaded.readTrailer(file);
  ASSERT_EQ(r.kind, TrailerResult::Ok);
  EXPECT_EQ(r.codeLength, code.size());
  EXPECT_EQ(loaded.codeFileNameUtf8(), "Prüfcode.bin");
  // The file holds no terminator, yet the loaded name is followed by a zero.
  EXPECT_EQ(loaded.codeFileName[12], 0);
  EXPECT_EQ(loaded.ispCodeNameUtf8(), "isp_v2.bin");
  EXPECT_EQ(loaded.partIndex, 44);
  EXPECT_EQ(loaded.codeSize, code.size());
  EXPECT_EQ(loaded.codeChecksum, part.codeChecksum);
  EXPECT_EQ(loaded.defaultsFlag, 1);
  // The whole area comes back: option bytes, fill and the key fields.
  EXPECT_TRUE(std::equal(loaded.optionArea.begin(), loaded.optionArea.begin() + 128, record.optionArea.begin()));
  // The reserved block comes back twice, inside the option area and in its own field.
  EXPECT_TRUE(std::equal(record.reservedBlock.begin(), record.reservedBlock.end(), loaded.optionArea.begin() + 128));
  EXPECT_EQ(loaded.optionArea[164], 0x3C);
  EXPECT_EQ(loaded.reservedBlock, record.reservedBlock);
  EXPECT_EQ(loaded.keyByte, 0x3C);
  EXPECT_EQ(loaded.spareByte1, 0x11);
  EXPECT_EQ(loaded.spareByte2, 0x22);
  EXPECT_EQ(loaded.randomKey, record.randomKey);
  EXPECT_EQ(loaded.atpgKey, record.atpgKey);
  EXPECT_EQ(loaded.saveTime, (std::array<uint8_t, 6>{24, 5, 8, 6, 7, 9}));
  EXPECT_EQ(loaded.trailerChecksum, record.trailerChecksum);

  // Saving the loaded record again keeps the carried fields and draws new keys.
  clock.advance(1000);
  // Saving changes the record, so a copy is saved and loaded keeps the old key for the comparison
  // below.
  ProjectFile again = loaded;
  auto second = save(again);
  ProjectFile reread;
  ASSERT_TRUE(reread.readTrailer(second).usable());
  EXPECT_EQ(reread.codeFileNameUtf8(), "Prüfcode.bin");
  EXPECT_EQ(reread.reservedBlock, record.reservedBlock);
  EXPECT_EQ(reread.spareByte1, 0x11);
  EXPECT_NE(reread.randomKey, loaded.randomKey);
  EXPECT_EQ(reread.saveTime[5], 10);
}

TEST_F(ProjectFileTest, LongNamesAreCutTo255Bytes) {
  ProjectFile record;
  record.setCodeFileName(std::string(300, 'n'));
  // The name length is a single byte. With 255 bytes of name the trailer is 488 long, so this test
  // also needs both bytes of the trailer length.
  EXPECT_EQ(record.codeFileNameLength, 255);
  auto file = save(record);
  ProjectFile loaded;
  ASSERT_TRUE(loaded.readTrailer(file).usable());
  EXPECT_EQ(loaded.codeFileNameUtf8(), std::string(255, 'n'));
}

TEST_F(ProjectFileTest, RecordTypesAndVersions) {
  ProjectFile record;
  auto base = save(record);
  const size_t n = base.size();
  // Types 22 and 24 are accepted. A lower version loads as Older, and a higher one fails with 2003
  // although the quick test still returns its type, since that test does not judge the version.
  struct Case {
    uint8_t type;
    uint16_t version;
    TrailerResult::Kind kind;
    int message;
    int quick;
  } cases[] = {
      {24, 0x0302, TrailerResult::Ok, 0, 24},     {22, 0x0302, TrailerResult::Ok, 0, 22},
      {24, 0x0301, TrailerResult::Older, 0, 24},  {24, 0x0303, TrailerResult::Failed, 2003, 24},
      {23, 0x0302, TrailerResult::Failed, 2002, 0},
  };
  for (const Case& c : cases) {
    auto file = base;
    // Type and version are addressed from the end, where their position does not depend on the
    // lengths of the names.
    file[n - 5] = c.type;
    file[n - 9] = uint8_t(c.version >> 8);
    file[n - 8] = uint8_t(c.version);
    // With a stale checksum the result would be 2001, not the answer to the type or version.
    fixChecksum(file);
    ProjectFile p;
    TrailerResult r = p.readTrailer(file);
    EXPECT_EQ(r.kind, c.kind) << int(c.type) << " " << c.version;
    EXPECT_EQ(r.messageId, c.message) << int(c.type) << " " << c.version;
    EXPECT_EQ(checkProjectImage(file), c.quick) << int(c.type) << " " << c.version;
  }
}

TEST_F(ProjectFileTest, DamageIsNamed) {
  ProjectFile record;
  auto base = save(record);
  {
    auto file = base;
    file[code.size() + 3] = 'X';  // magic
    fixChecksum(file);
    ProjectFile p;
    EXPECT_EQ(p.readTrailer(file).messageId, 2000);
  }
  {
    auto file = base;
    // Without a file name the option area starts at 16 + 1 + 16 = 33, so offset 40 is the last of
    // the eight option bytes.
    file[code.size() + 40] ^= 1;  // an option byte, checksum left stale
    ProjectFile p;
    EXPECT_EQ(p.readTrailer(file).messageId, 2001);
    EXPECT_EQ(checkProjectImage(file), 0);
  }
  {
    auto file = base;
    file[2] ^= 0x40;  // a code byte: only the quick test looks at the code
    ProjectFile p;
    EXPECT_TRUE(p.readTrailer(file).usable());
    EXPECT_EQ(checkProjectImage(file), 0);
  }
}

TEST_F(ProjectFileTest, TrailerSumAboveFFFFStillMatches) {
  ProjectFile record;
  // The name adds 250 * 127 = 31750, the reserved block 32 * 255 = 8160 and the 131 fill bytes of
  // the option area 33405. That is 73315 before any other byte, so the stored sum has to wrap.
  record.setCodeFileName(std::string(250, '\x7f'));
  record.reservedBlock.fill(0xFF);
  auto file = save(record);
  uint32_t raw = 0;
  for (size_t i = code.size(); i < file.size(); ++i) raw += file[i];
  ASSERT_GT(raw, 65535u);
  EXPECT_EQ(checkProjectImage(file), 24);
  ProjectFile p;
  EXPECT_EQ(p.readTrailer(file).kind, TrailerResult::Ok);
}

TEST_F(ProjectFileTest, EmptyCodeImageParses) {
  // The trailer now starts at offset 0. A code length of 0 is a valid result and must not be taken
  // for a failure.
  code.clear();
  part.codeSize = 0;
  part.codeChecksum = 0;
  ProjectFile record;
  auto file = save(record);
  EXPECT_EQ(checkProjectImage(file), 24);
  ProjectFile p;
  TrailerResult r = p.readTrailer(file);
  EXPECT_EQ(r.kind, TrailerResult::Ok);
  EXPECT_EQ(r.codeLength, 0u);
}

// Every malformed trailer is refused with 2002 (or 0 by the quick test) and
// nothing outside the file's bytes is read.
TEST_F(ProjectFileTest, MalformedTrailersAreRefused) {
  ProjectFile record;
  // Five bytes of name, so the fields after it start at c + 17 + 5 in the table below.
  record.setCodeFileName("a.bin");
  auto base = save(record);
  const size_t c = code.size();
  auto setLength = [](std::vector<uint8_t>& f, size_t v) {
    f[f.size() - 2] = uint8_t(v >> 8);
    f[f.size() - 1] = uint8_t(v);
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    // Rewrites the checksum after the damage, so that the refusal comes from the length and range
    // checks.
    bool fix;
  } cases[] = {
      {"empty file", [](auto& f) { f.clear(); }, false},
      {"two bytes", [](auto& f) { f.resize(2); }, false},
      {"tail only", [&](auto& f) { f.erase(f.begin(), f.end() - 56); }, false},
      {"head cut off", [&](auto& f) { f.erase(f.begin(), f.begin() + c + 10); }, false},
      {"length 0", [&](auto& f) { setLength(f, 0); }, true},
      {"length 56", [&](auto& f) { setLength(f, 56); }, true},
      {"length beyond file", [&](auto& f) { setLength(f, f.size() + 1); }, true},
      {"length 0xFFFF", [&](auto& f) { setLength(f, 0xFFFF); }, true},
      {"name length too long", [&](auto& f) { f[c + 16] = 200; }, true},
      {"name length too short", [&](auto& f) { f[c + 16] = 2; }, true},
      {"option area 164", [&](auto& f) { f[c + 17 + 5 + 15] = 164; }, true},
      {"option area 177", [&](auto& f) { f[c + 17 + 5 + 15] = 177; }, true},
      {"option area 255", [&](auto& f) { f[c + 17 + 5 + 15] = 255; }, true},
      {"isp name length", [&](auto& f) { f[c + 17 + 5 + 16 + 176 + 6] = 9; }, true},
      {"code size beyond image", [&](auto& f) { f[c + 17 + 5 + 3] = uint8_t(code.size() + 1); }, true},
      {"code size huge", [&](auto& f) { f[c + 17 + 5] = 0xFF; }, true},
  };
  for (const Case& k : cases) {
    auto file = base;
    k.damage(file);
    // A file cut to fewer than four bytes has no checksum to rewrite.
    if (k.fix && file.size() >= 4) fixChecksum(file);
    // A copy sized exactly, so a sanitizer would see any read past its end.
    std::vector<uint8_t> exact(file.begin(), file.end());
    ProjectFile p;
    TrailerResult r = p.readTrailer(exact);
    EXPECT_EQ(r.kind, TrailerResult::Failed) << k.name;
    EXPECT_EQ(r.messageId, 2002) << k.name;
    EXPECT_EQ(checkProjectImage(exact), 0) << k.name;
  }
}

TEST_F(ProjectFileTest, WriteTrailerRefusesWrongBufferAndOversizedOptions) {
  ProjectFile record;
  // The buffer must match trailerSize() exactly; one byte too many is refused with 0.
  std::vector<uint8_t> buffer(record.trailerSize() + 1, 0xFF);
  EXPECT_EQ(record.writeTrailer(buffer, part, clock), 0);
  part.optionByteCount = 129;
  // The buffer now has the right size, so the refusal can come only from 129 option bytes, one
  // more than the area's 128.
  buffer.resize(record.trailerSize(), 0xFF);
  EXPECT_EQ(record.writeTrailer(buffer, part, clock), 0);
}

// A file that cannot be opened yields an empty vector, not an error.
std::vector<uint8_t> readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ProjectFileTest, SaveReplacesTheFileOnlyWhenComplete) {
  auto dir = std::filesystem::temp_directory_path() / ("tolvar-project-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto path = dir / "job.zpf";
  {
    std::ofstream(path, std::ios::binary) << "previous project";
  }
  // A big code image that the file-size limit cuts off halfway.
  code.assign(256 * 1024, 0x5A);
  part.codeSize = uint32_t(code.size());
  part.codeChecksum = sum16(code);
  ProjectFile record;
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  // By default this signal ends the process; ignored, it lets the write beyond the limit fail with
  // an error that can be returned.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = old;
  // Lowers the soft limit alone, so the old value can be restored without privileges. At 64 KiB
  // the 256 KiB image cannot be written whole.
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  uint32_t failed = writeProjectFile(path, code, record, part, clock);
  // Restored before any expectation runs, because the limit covers every file this process writes,
  // including a redirected test log.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_NE(failed, 0u);
  auto kept = readAll(path);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous project");
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
  // The partly written file must be gone as well, leaving the previous project alone in the
  // folder.
  EXPECT_EQ(files, 1u);

  // The same call succeeds once the limit is lifted, so the failure above came from the limit and
  // not from the data.
  EXPECT_EQ(writeProjectFile(path, code, record, part, clock), 0u);
  auto saved = readAll(path);
  EXPECT_EQ(saved.size(), code.size() + record.trailerSize());
  EXPECT_EQ(checkProjectImage(saved), 24);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tolvar::programmer
