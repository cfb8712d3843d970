// Code files by content: S-records, ELF32 and the choice of format, over the
// real readers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "programmer/shell/code_file.h"
#include "programmer/shell/elf_image.h"
#include "programmer/shell/srecord.h"

namespace tolvar::programmer {
namespace {

using Bytes = std::vector<uint8_t>;

// A view, not a copy: the string must outlive every use of the result.
std::span<const uint8_t> span(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// One S-record of type 0..9 with a correct checksum.
std::string srec(int type, uint32_t address, const Bytes& data) {
  // Address width by record type: S1 has two bytes, S2 three and S3 four, and the end records S9,
  // S8 and S7 match them. Type 4 has no width; the S4 case below is written out by hand instead.
  static const int addressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
  const int a = addressBytes[type];
  // The count covers address, data and checksum: four data bytes in an S1 record give 2 + 4 + 1 =
  // 7. It must fit one byte, so an S1 record can take at most 252 data bytes.
  Bytes bytes{uint8_t(a + data.size() + 1)};
  // The address goes out high byte first, and bits above the record's width are dropped.
  for (int k = a - 1; k >= 0; --k) bytes.push_back(uint8_t(address >> (8 * k)));
  bytes.insert(bytes.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = uint8_t(sum + b);
  // The checksum is the complement of the low byte of the sum over count, address and data. For kA
  // at 0x10 in an S1 record the sum is 0xC1, so the record ends in 3E.
  bytes.push_back(uint8_t(~sum));
  std::string s = "S" + std::to_string(type);
  char buf[3];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += buf;
  }
  return s + "\n";
}

// Expects bare line feeds: text that already has CR LF would come out with two carriage returns
// per line.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Stores the low 16 bits, low byte first. The two bytes must already exist in the vector, since
// nothing here grows it.
void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
// Low half first, so 0x08000010 is stored as 10 00 00 08.
void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// The file size of a segment is that of its bytes, and memsz is only what comes on top. {1,
// 0x20000000, {}, 64} therefore takes nothing from the file and 64 bytes in memory.
struct Segment {
  uint32_t type;  // 1 = PT_LOAD
  uint32_t paddr;
  Bytes bytes;
  uint32_t memsz = 0;  // beyond the file bytes (.bss)
};

// A little-endian ELF32 executable with the segments' bytes after the
// program header table.
Bytes elf(const std::vector<Segment>& segments) {
  // The header takes 52 bytes and each program header 32, so with two segments the data starts at
  // 116. The zero fill also leaves the section header offset and count at 0, which makes this a
  // file without sections.
  Bytes f(52 + 32 * segments.size(), 0);
  // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
  // the \x escape.
  std::memcpy(f.data(), "\x7F" "ELF", 4);
  // These three bytes mean 32-bit, little-endian and ELF version 1.
  f[4] = 1;
  f[5] = 1;
  f[6] = 1;
  put16(f, 16, 2);   // ET_EXEC
  put16(f, 18, 40);  // EM_ARM
  // The program header table follows the header directly. The next three fields give the header
  // size, the size of one table entry and the number of entries.
  put32(f, 28, 52);
  put16(f, 40, 52);
  put16(f, 42, 32);
  put16(f, 44, uint32_t(segments.size()));
  for (size_t i = 0; i < segments.size(); ++i) {
    const size_t ph = 52 + 32 * i;
    put32(f, ph, segments[i].type);
    // The segment's data will start at the present end of the file, so this must be written before
    // the bytes are appended. A single segment gets 52 + 32 = 84.
    put32(f, ph + 4, uint32_t(f.size()));
    put32(f, ph + 8, segments[i].paddr | 0x20000000);  // p_vaddr: where it runs, not where it is stored
    put32(f, ph + 12, segments[i].paddr);
    put32(f, ph + 16, uint32_t(segments[i].bytes.size()));
    put32(f, ph + 20, uint32_t(segments[i].bytes.size()) + segments[i].memsz);
    f.insert(f.end(), segments[i].bytes.begin(), segments[i].bytes.end());
  }
  return f;
}

// Gaps read as 0xFF, like erased flash. Each part must end within the given length, as the copy
// does not check it.
Bytes image(std::initializer_list<std::pair<uint32_t, Bytes>> parts, size_t length) {
  Bytes b(length, 0xFF);
  for (const auto& [at, bytes] : parts) std::copy(bytes.begin(), bytes.end(), b.begin() + at);
  return b;
}

const Bytes kA{0x11, 0x22, 0x33, 0x44};
const Bytes kB{0xA0, 0xA1, 0xA2};

// Files at 0x08000010 and at 0x10 must give the same image, so the readers take the 0x08000000
// base off. The S5 record in the S19 case counts its two data records.
TEST(CodeFormats, EachFormatGivesTheSameImage) {
  const std::string hex = ":040010001122334442\n:03002000A0A1A2FA\n:00000001FF\n";
  // The third segment has no file bytes and lies at a RAM address; it must not stretch the image.
  const Bytes elfFile = elf({{1, 0x08000010, kA}, {1, 0x08000020, kB}, {1, 0x20000000, {}, 64}});
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"Intel HEX", hex},
      {"S19", srec(0, 0, {'h', 'i'}) + srec(1, 0x10, kA) + srec(1, 0x20, kB) + srec(5, 2, {}) + srec(9, 0, {})},
      {"S28", srec(2, 0x10, kA) + srec(2, 0x20, kB) + srec(8, 0, {})},
      {"S37 at 0x08000000", srec(3, 0x08000010, kA) + srec(3, 0x08000020, kB) + srec(7, 0x08000000, {})},
      {"S37 with CR LF", crlf(srec(3, 0x10, kA) + srec(3, 0x20, kB) + srec(7, 0, {}))},
      {"ELF, two segments at 0x08000000 and a .bss", std::string(elfFile.begin(), elfFile.end())},
  };
  // kB starts at 0x20 and has three bytes, so the image ends at 0x23. The gap from 0x14 to 0x1F
  // stays 0xFF.
  const Bytes expected = image({{0x10, kA}, {0x20, kB}}, 0x23);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CodeFormat format = codeFormatByContent(span(c.file));
    LoadedCode code = decodeCode(format, span(c.file), 0x10000);
    // The message is evaluated only when the expectation fails, that is when broken holds a value,
    // so the dereference is valid.
    EXPECT_FALSE(code.broken) << formatBreakText(*code.broken);
    EXPECT_EQ(code.data, expected);
    EXPECT_EQ(code.length, 0x23u);
  }
}

// Each bad text starts with one good record, which lets the loop check both the place of the break
// and that the data read before it is kept.
TEST(CodeFormats, ABrokenFileSaysWhereAndWhat) {
  const std::string good = srec(1, 0, kA);
  std::string truncated = srec(1, 0x10, kA);
  // Cuts the newline, the two checksum digits and the last data byte, while the count byte still
  // promises seven bytes.
  truncated.resize(truncated.size() - 5);
  std::string badSum = srec(1, 0x10, kA);
  // The last character is the newline, so this is the final checksum digit. Flipping its low bit
  // turns E into D, which is still a hexadecimal digit, so only the sum is wrong.
  badSum[badSum.size() - 2] ^= 1;
  struct Case {
    const char* name;
    std::string text;
    uint64_t line;
    const char* what;
  } cases[] = {
      {"truncated record", good + truncated + "\n" + srec(9, 0, {}), 2, "truncated"},
      {"bad checksum", good + badSum + srec(9, 0, {}), 2, "bad checksum"},
      {"not a record", good + "hello\n" + srec(9, 0, {}), 2, "not an S-record"},
      {"bad digit", good + "S1070010112233GG00\n", 2, "not a hexadecimal digit"},
      {"S4", good + "S403000000\n", 2, "S4"},
      {"no end record", good + "\n" + srec(1, 4, kB), 3, "no end record"},
      {"wrong record count", good + srec(5, 7, {}) + srec(9, 0, {}), 2, "record count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SRecordImage s = convertSRecord(span(c.text), 0x10000);
    ASSERT_TRUE(s.broken);
    EXPECT_EQ(s.broken->line, c.line);
    EXPECT_NE(s.broken->what.find(c.what), std::string::npos) << s.broken->what;
    EXPECT_EQ(Bytes(s.data.begin(), s.data.begin() + 4), kA);  // what came before is kept
  }

  Bytes file = elf({{1, 0, kA}});
  // The program header still promises four bytes from offset 84, but the file now ends at 82.
  Bytes cut(file.begin(), file.end() - 2);
  ElfImage e = convertElf(cut, 0x10000);
  ASSERT_TRUE(e.broken);
  // The offset points at the field that places the segment, the second word of the first program
  // header (52 + 4 = 0x38), not at the end of the file.
  EXPECT_EQ(e.broken->offset, 52u + 4);
  EXPECT_EQ(formatBreakText(*e.broken), "offset 0x38: a loadable segment runs past the end of the file");
  // Class 2 marks a 64-bit file, which is refused by its header.
  file[4] = 2;
  EXPECT_NE(convertElf(file, 0x10000).broken->what.find("64-bit"), std::string::npos);
  EXPECT_EQ(convertElf(Bytes(file.begin(), file.begin() + 30), 0x10000).broken->what, "the ELF header is cut short");
}

TEST(CodeFormats, ASegmentBeyondThePartIsMeasuredNotAllocated) {
  const Bytes file = elf({{1, 0x08000000, kA}, {1, 0x08100000, kB}});
  ElfImage e = convertElf(file, 0x10000);
  EXPECT_FALSE(e.broken);
  // The length says how far the file reaches: 0x08100000 less the 0x08000000 base, plus three
  // bytes. The data stops at the limit passed in, so a caller can tell that the file is too long
  // from the length alone.
  EXPECT_EQ(e.length, 0x100003u);
  EXPECT_EQ(e.data.size(), 0x10000u);
  EXPECT_EQ(Bytes(e.data.begin(), e.data.begin() + 4), kA);
  // The end is 0x7FFFFFF0 + 4 = 0x7FFFFFF4. A reader that sized its buffer by the length would ask
  // for about 2 GiB here.
  const std::string far = srec(3, 0x7FFFFFF0, kA) + srec(7, 0, {});
  SRecordImage s = convertSRecord(span(far), 0x10000);
  EXPECT_EQ(s.length, 0x7FFFFFF4u);
  EXPECT_EQ(s.data.size(), 0x10000u);
}

TEST(CodeFormats, ContentDecidesNotTheName) {
  struct Case {
    // A std::string rather than a C string, because one of the heads consists of zero bytes and
    // needs its length kept.
    std::string head;
    CodeFormat format;
  } cases[] = {
      {":00000001FF", CodeFormat::IntelHex},
      {"\r\n\xEF\xBB\xBF:10", CodeFormat::Binary},  // a mark only at the very start
      {"\xEF\xBB\xBF\n:10", CodeFormat::IntelHex},
      {"S00600004844521B", CodeFormat::SRecord},
      {"\x7F" "ELF\x01\x01", CodeFormat::Elf},
      {std::string("\0\0\0\0", 4), CodeFormat::Binary},
      {"Sx", CodeFormat::Binary},
      {"", CodeFormat::Binary},
  };
  for (const Case& c : cases) EXPECT_EQ(codeFormatByContent(span(c.head)), c.format) << c.head;
  // The extension counts in either case of letters. A dot in a directory name does not count, and
  // an extension such as .bin yields no format at all.
  EXPECT_EQ(codeFormatByName("a/b.S19"), CodeFormat::SRecord);
  EXPECT_EQ(codeFormatByName("app.axf"), CodeFormat::Elf);
  EXPECT_EQ(codeFormatByName("x.hex"), CodeFormat::IntelHex);
  EXPECT_FALSE(codeFormatByName("dir.hex/app"));
  EXPECT_FALSE(codeFormatByName("app.bin"));
}

// ---- Real toolchain output: tests/fixtures/elf (make_fixtures.sh builds
// it from blink.c with the ARM cross toolchain and objcopy).

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty vector and no error, so a test has to check for
// content itself.
Bytes fixture(const std::string& name) {
  std::ifstream in(fs::path(TOLVAR_FIXTURES) / "elf" / name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string fixtureText(const std::string& name) {
  const Bytes b = fixture(name);
  return std::string(b.begin(), b.end());
}

// The program as objcopy lays it out: the vector table (0xC0 bytes), 0xFF up
// to the code at 0x400, the code and constants, then the initial data.
Bytes blinkImage() {
  // This image is the yardstick for the other formats, and a break is not reported here. The
  // caller therefore checks its size and some known bytes before relying on it.
  LoadedCode hex = decodeCode(CodeFormat::IntelHex, fixture("blink.hex"), 0x10000);
  return hex.data;
}

TEST(CodeFiles, OneProgramGivesOneImageOrIsRefused) {
  const Bytes program = blinkImage();
  ASSERT_EQ(program.size(), 0x49Cu);
  // Little-endian 0x00000403: a handler at 0x402, inside the code that starts at 0x400, with the
  // low bit set for Thumb.
  ASSERT_EQ(Bytes(program.begin() + 4, program.begin() + 8), (Bytes{0x03, 0x04, 0x00, 0x00}));  // Reset_Handler | 1
  ASSERT_EQ(Bytes(program.begin() + 0xC0, program.begin() + 0x400), Bytes(0x340, 0xFF));

  // The same file without its section headers: only the program headers say
  // what to load, and the padding inside the segment is loaded as it is.
  Bytes noSections = fixture("blink.elf");
  put32(noSections, 32, 0);  // e_shoff
  put16(noSections, 48, 0);  // e_shnum
  Bytes segmentImage = program;
  // The HEX file leaves this gap out, so it reads as 0xFF, while the segment in the ELF file
  // really holds zeros there.
  std::fill(segmentImage.begin() + 0xC0, segmentImage.begin() + 0x400, 0x00);

  std::string hex = fixtureText("blink.hex");
  std::string noColon = hex;
  noColon.erase(noColon.find("\n:", noColon.find("\n:") + 1) + 1, 1);  // line 3 loses its colon

  struct Case {
    const char* name;
    Bytes file;
    CodeFormat format;
    Bytes image;                // when the file is read whole
    // An empty text means that the file must be read whole; the loop branches on its first
    // character.
    const char* broken = "";    // what the reader says, when it is not
    uint64_t where = 0;         // its line (text) or offset (ELF)
    bool byNameOnly = false;    // the content does not show the format: only a name does
  } cases[] = {
      {"ELF, section by section", fixture("blink.elf"), CodeFormat::Elf, program},
      {"objcopy -O ihex", fixture("blink.hex"), CodeFormat::IntelHex, program},
      {"objcopy -O srec", fixture("blink.srec"), CodeFormat::SRecord, program},
      {"ELF without section headers", noSections, CodeFormat::Elf, segmentImage},
      {"Intel HEX after a byte-order mark", Bytes(), CodeFormat::IntelHex, program},
      {"big-endian ELF", fixture("blink_be.elf"), CodeFormat::Elf, {}, "a big-endian ELF file", 5},
      {"x86 ELF", fixture("x86.elf"), CodeFormat::Elf, {}, "an ELF file for machine 3, not for ARM (40)", 18},
      {"Intel HEX with a colon-less line", Bytes(noColon.begin(), noColon.end()), CodeFormat::IntelHex,
       Bytes(program.begin(), program.begin() + 0x20), "not a record", 3},
      {"Intel HEX after a comment line", Bytes(), CodeFormat::IntelHex, {}, "not a record", 1},
  };
  // The mark and the comment in front of the real file.
  const std::string bom = "\xEF\xBB\xBF" + hex, comment = "; blink, built by make_fixtures.sh\n" + hex;
  // The indices 4 and 8 are positions in the table above, so a row added or moved there must be
  // followed here. A row left without its file stops at the emptiness check in the loop.
  cases[4].file = Bytes(bom.begin(), bom.end());
  cases[8].file = Bytes(comment.begin(), comment.end());
  cases[8].byNameOnly = true;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty());
    if (!c.byNameOnly) {
      EXPECT_EQ(codeFormatByContent(c.file), c.format);
    }
    const LoadedCode code = decodeCode(c.format, c.file, 0x10000);
    // Checked for broken files too. The file with the colon-less third line keeps the 0x20 bytes
    // of its first two records.
    EXPECT_EQ(code.data, c.image);
    if (*c.broken) {
      ASSERT_TRUE(code.broken);
      EXPECT_NE(code.broken->what.find(c.broken), std::string::npos) << code.broken->what;
      // An ELF break is located by byte offset, a text break by line. Offset 5 is the byte-order
      // byte and 18 the machine field.
      EXPECT_EQ(code.format == CodeFormat::Elf ? code.broken->offset : code.broken->line, c.where);
    } else {
      EXPECT_FALSE(code.broken) << formatBreakText(*code.broken);
      EXPECT_EQ(code.length, c.image.size());
      EXPECT_EQ(code.lowest, 0u);
    }
  }
}

TEST(CodeFiles, CodeOutsideThePartIsMeasuredWhereItLies) {
  for (const char* name : {"blink_10000000.elf", "blink_10000000.hex"}) {
    SCOPED_TRACE(name);
    const Bytes file = fixture(name);
    const LoadedCode code = decodeCode(codeFormatByContent(file), file, 0x10000);
    EXPECT_FALSE(code.broken);
    EXPECT_EQ(code.data, Bytes(0x10000, 0xFF));  // nothing of the file below the limit
    // Both figures are file addresses, with no base taken off: 0x10000000 + 0x49C = 0x1000049C.
    // The length is thus the end of the data and not a count of its bytes.
    EXPECT_EQ(code.lowest, 0x10000000u);
    EXPECT_EQ(code.length, 0x1000049Cu);
  }
  // The end is passed as the first address after the data and printed as the last one in it, hence
  // 0x1000049B.
  EXPECT_EQ(outsideCodeAreaText("app.elf", 0x10000000, 0x1000049C, 0x10000, 0),
            "app.elf: none of its data lies in the part's code area (0x00000000 to 0x0000FFFF); its data lies at "
            "0x10000000 to 0x1000049B.");
  // An area of 0x1400 bytes placed at 0xEC00 ends at 0x10000. The text then gives the area in file
  // addresses and adds where it is placed.
  EXPECT_EQ(outsideCodeAreaText("app.hex", 0x2000, 0x2010, 0x1400, 0xEC00),
            "app.hex: none of its data lies in the part's code area (file addresses 0x00000000 to 0x000013FF, "
            "placed at 0x0000EC00); its data lies at 0x00002000 to 0x0000200F.");
}

// Text files are read piece by piece from the disk: what lands in the image
// is what the whole text gives, and reading stops at the end record.
TEST(CodeFiles, TextFilesReadFromTheDiskAsAStream) {
  const fs::path dir = fs::temp_directory_path() / ("tolvar-code-files-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // More than one piece of records before the end record, then text that
  // only a reader going past the end record would see.
  std::string hex;
  // 0x18000 bytes in records of 16 make 6144 lines of 44 characters. The data also crosses
  // 0x10000, so a second address record is needed and the last third lies beyond the limit.
  for (uint32_t at = 0; at < 0x18000; at += 0x10) {
    char line[64];
    // Starts with the count and the two address bytes. The record type is 0 and adds nothing, and
    // the cast drops address bits above 16, which belong to the address record.
    uint8_t sum = uint8_t(0x10 + (at >> 8) + at);
    std::string data;
    for (int k = 0; k < 16; ++k) {
      std::snprintf(line, sizeof line, "%02X", unsigned((at + k) & 0xFF));
      data += line;
      sum = uint8_t(sum + ((at + k) & 0xFF));
    }
    if (at % 0x10000 == 0) {
      // The fixed bytes 02 and 04 add up to 6. For the upper half 0x0001 the total is 7, so the
      // line is :020000040001F9.
      std::snprintf(line, sizeof line, ":02000004%04X%02X\n", unsigned(at >> 16), uint8_t(-(6 + (at >> 16))));
      hex += line;
    }
    std::snprintf(line, sizeof line, ":10%04X00", unsigned(at & 0xFFFF));
    hex += line + data;
    // The negated sum makes all bytes of a record add up to 0 modulo 256.
    std::snprintf(line, sizeof line, "%02X\n", uint8_t(-sum));
    hex += line;
  }
  // A reader that went on past the end record would meet a line that is no record and report a
  // break.
  hex += ":00000001FF\nnot read\n";
  const fs::path path = dir / "big.hex";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before it is read back.
  std::ofstream(path, std::ios::binary) << hex;
  const LoadedCode code = readCode(path.string(), std::nullopt, 0x10000);
  EXPECT_EQ(code.format, CodeFormat::IntelHex);
  EXPECT_FALSE(code.broken) << formatBreakText(*code.broken);
  EXPECT_EQ(code.length, 0x18000u);
  // Must hold before the loop runs; the length above still counts the part that was not stored.
  ASSERT_EQ(code.data.size(), 0x10000u);
  for (size_t i = 0; i < code.data.size(); ++i) ASSERT_EQ(code.data[i], uint8_t(i)) << i;
  const Bytes whole(hex.begin(), hex.end());
  EXPECT_EQ(code.data, decodeCode(CodeFormat::IntelHex, whole, 0x10000).data);

  const std::string srecText = fixtureText("blink.srec");
  std::ofstream(dir / "blink.s19", std::ios::binary) << srecText;
  EXPECT_EQ(readCode((dir / "blink.s19").string(), std::nullopt, 0x10000).data, blinkImage());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tolvar::programmer
