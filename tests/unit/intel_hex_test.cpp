#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "programmer/shell/intel_hex.h"

namespace tolvar::programmer {
namespace {

using Bytes = std::vector<uint8_t>;

// One record with a correct checksum, upper-case digits.
std::string rec(uint8_t type, uint16_t address, const Bytes& data) {
  uint8_t sum = uint8_t(data.size() + (address >> 8) + (address & 0xFF) + type);
  char buf[16];
  std::snprintf(buf, sizeof buf, ":%02X%04X%02X", unsigned(data.size()), address, type);
  std::string s = buf;
  for (uint8_t b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += buf;
    sum = uint8_t(sum + b);
  }
  std::snprintf(buf, sizeof buf, "%02X\r\n", uint8_t(-sum));
  return s + buf;
}
std::string ela(uint16_t upper) { return rec(4, 0, {uint8_t(upper >> 8), uint8_t(upper)}); }
std::string esa(uint16_t segment) { return rec(2, 0, {uint8_t(segment >> 8), uint8_t(segment)}); }
const std::string kEof = ":00000001FF\r\n";

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

IntelHexImage convert(const std::string& text, uint64_t keepLimit = 0x10000) {
  return convertIntelHex({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, keepLimit);
}

// data[] with 0xFF where nothing was written.
Bytes image(size_t length, std::initializer_list<std::pair<size_t, Bytes>> pieces) {
  Bytes out(length, 0xFF);
  for (auto& [at, bytes] : pieces) std::copy(bytes.begin(), bytes.end(), out.begin() + ptrdiff_t(at));
  return out;
}

TEST(IntelHex, ConversionCases) {
  const Bytes abc{0xA1, 0xB2, 0xC3};
  using F = IntelHexFault;
  const std::string start3 = rec(3, 0, {0, 0, 0x12, 0x34});
  const std::string start5 = rec(5, 0, {0, 0, 0x01, 0x01});
  struct Case {
    const char* name;
    std::string text;
    uint64_t length;
    Bytes data;
    IntelHexFault fault = F::None;
    uint64_t line = 0;  // where the file breaks
  } cases[] = {
      {"plain data records with a gap", rec(0, 0, abc) + rec(0, 5, {0x44}) + kEof, 6, image(6, {{0, abc}, {5, {0x44}}})},
      {"lower-case digits", lower(rec(0, 0x10, {0xAB, 0xCD, 0xEF})) + lower(kEof), 0x13, image(0x13, {{0x10, {0xAB, 0xCD, 0xEF}}})},
      {"ELA 0x0800 places data at 0", ela(0x0800) + rec(0, 2, abc) + kEof, 5, image(5, {{2, abc}})},
      {"ELA 0x0801 is the second 64 KiB", ela(0x0801) + rec(0, 0, abc) + kEof, 0x10003, image(0x10003, {{0x10000, abc}})},
      {"corrupted line stops there", rec(0, 0, abc) + ":03000300DEADBEEF\r\n" + rec(0, 0x20, abc) + kEof, 3, abc, F::BadChecksum, 2},
      {"segment record times 16", esa(0x1000) + rec(0, 4, abc) + kEof, 0x10007, image(0x10007, {{0x10004, abc}})},
      {"segment 0x08xx counts as 0x00xx", esa(0x0801) + rec(0, 0, abc) + kEof, 0x13, image(0x13, {{0x10, abc}})},
      {"extended record with count 3 is ignored", rec(4, 0, {0, 1, 0}) + rec(0, 0, abc) + kEof, 3, abc},
      {"extended record with an address is ignored", rec(4, 2, {0, 1}) + rec(0, 0, abc) + kEof, 3, abc},
      {"end record ends the conversion", rec(0, 0, abc) + kEof + rec(0, 8, abc), 3, abc},
      // A bootloader and an application joined into one file, the start
      // address of the first left between them.
      {"start segment record between two parts", rec(0, 0, abc) + start3 + ela(0x0800) + rec(0, 0x1000, abc) + kEof,
       0x1003, image(0x1003, {{0, abc}, {0x1000, abc}})},
      {"start linear record before the data", start5 + rec(0, 0, abc) + kEof, 3, abc},
      {"start records before the end record", rec(0, 0, abc) + start5 + start3 + kEof, 3, abc},
      {"undefined type stops there", rec(0, 0, abc) + rec(6, 0, {}) + rec(0, 8, abc) + kEof, 3, abc, F::UndefinedType, 2},
      // The count claims 16 bytes, the line holds 3 and a sum that adds up.
      {"overlong count stops there", rec(0, 0, abc) + ":10000800A1B2C3D2\r\n" + rec(0, 0x20, abc) + kEof, 3, abc, F::CountPastLine, 2},
      {"line of fewer than five bytes stops there", rec(0, 0, abc) + ":0000\n" + rec(0, 0x20, abc) + kEof, 3, abc, F::NotARecord, 2},
      {"a lone colon", rec(0, 0, abc) + " : \n" + kEof, 3, abc, F::NotARecord, 2},
      {"no end record", rec(0, 0, abc) + rec(0, 3, abc), 6, image(6, {{0, abc}, {3, abc}}), F::MissingEnd, 2},
      {"no data record", ela(0) + kEof, 0, {}},
      {"text without records", "junk\n", 0, {}, F::NoColon, 1},
      {"only blank lines", "\n  \n", 0, {}, F::MissingEnd, 1},
      // Blank lines count as an editor counts them: CR LF, CR and LF each end one.
      {"blank lines and blanks around records", "\r\n \t\r\n\n" + rec(0, 1, abc) + "  :00000001FF \t\n", 4,
       image(4, {{1, abc}})},
      {"a byte-order mark before the first record", "\xEF\xBB\xBF" + rec(0, 0, abc) + kEof, 3, abc},
      {"a byte-order mark on a later line", rec(0, 0, abc) + "\xEF\xBB\xBF" + kEof, 3, abc, F::NoColon, 2},
      {"a record that lost its colon", rec(0, 0, abc) + rec(0, 3, abc).substr(1) + kEof, 3, abc, F::NoColon, 2},
      {"a comment line", "# built 2024-05-01\n" + rec(0, 0, abc) + kEof, 0, {}, F::NoColon, 1},
      {"junk after blank lines", "\r\n\r\n\n" + rec(0, 1, abc) + "junk\n" + kEof, 4, image(4, {{1, abc}}), F::NoColon, 5},
      // The whole line sums to 0, but it holds four bytes more than its count.
      {"more bytes than the count", rec(0, 0, abc) + ":040000000102030405060708D8\n" + kEof, 3, abc, F::LineOverCount, 2},
      {"half a byte more than the count", rec(0, 0, abc) + rec(0, 3, abc).substr(0, 17) + "0\n" + kEof, 3, abc,
       F::LineOverCount, 2},
      // A last unpaired digit never makes a record: the checksum 0xF0 written as "F".
      {"odd digit count", ":010000000FF\n" + kEof, 0, {}, F::CountPastLine, 1},
      {"a line longer than any record", rec(0, 0, abc) + ":" + std::string(2000, '0') + "\n" + kEof, 3, abc,
       F::LineOverCount, 2},
      {"count 0 data record moves the end", rec(0, 0, abc) + rec(0, 0x10, {}) + kEof, 0x10, image(0x10, {{0, abc}})},
      {"later record overwrites", rec(0, 0, abc) + rec(0, 1, {0x55}) + kEof, 3, {0xA1, 0x55, 0xC3}},
      {"a record crossing 64 KiB is kept whole", rec(0, 0xFFFE, abc) + kEof, 0x10001, image(0x10001, {{0xFFFE, abc}})},
  };
  for (const auto& c : cases) {
    auto got = convert(c.text, 0x20000);
    EXPECT_EQ(got.length, c.length) << c.name;
    EXPECT_EQ(got.data, c.data) << c.name;
    EXPECT_EQ(got.problem.fault, c.fault) << c.name;
    if (c.fault != F::None) { EXPECT_EQ(got.problem.line, c.line) << c.name; }
  }
}

TEST(IntelHex, BrokenFileIsNamedWithItsLine) {
  auto undefined = convert(rec(0, 0, {1}) + rec(0, 1, {2}) + rec(0x0C, 0, {}) + kEof);
  EXPECT_EQ(intelHexProblemText("app.hex", undefined.problem), "app.hex, line 3: undefined record type 0C");
  auto sum = convert(rec(0, 0, {1}) + ":0100010002FB\n" + kEof);
  EXPECT_EQ(intelHexProblemText("app.hex", sum.problem), "app.hex, line 2: bad checksum");
  auto cut = convert(rec(0, 0, {1}) + rec(0, 1, {2}));
  EXPECT_EQ(intelHexProblemText("a b.hex", cut.problem), "a b.hex, line 2: the file ends without an end record");
  EXPECT_EQ(intelHexProblemText("app.hex", convert(rec(0, 0, {1}) + kEof).problem), "");
  EXPECT_EQ(intelHexProblemText("app.hex", convert("\n" + rec(0, 0, {1}).substr(1) + kEof).problem),
            "app.hex, line 2: not a record (the line does not begin with ':')");
  EXPECT_EQ(intelHexProblemText("app.hex", convert(":040000000102030405060708D8\n" + kEof).problem),
            "app.hex, line 1: the line holds more bytes than its count says");
}

// A text read in pieces converts as it does whole, wherever the pieces end:
// inside a record, between CR and LF, inside the byte-order mark.
TEST(IntelHex, PiecesOfAnySizeGiveTheWholeTextsResult) {
  const std::string texts[] = {
      "\xEF\xBB\xBF" + ela(0x0800) + rec(0, 0, {1, 2, 3}) + "\r\r\n" + rec(0, 0x10, {4}) + kEof,
      rec(0, 0, {1, 2}) + "\r\n  \r\n" + rec(0, 2, {3}) + "junk\r\n" + kEof,
      rec(0, 0, {1}) + ":" + std::string(3000, '1') + "\r\n" + kEof,
      rec(0, 0, {5}) + rec(0, 1, {6}),  // no end record, no last line break
  };
  for (const std::string& text : texts) {
    const IntelHexImage whole = convert(text);
    for (size_t size : {1, 2, 3, 7, 64}) {
      IntelHexConverter converter(0x10000);
      for (size_t at = 0; at < text.size(); at += size)
        if (!converter.feed({reinterpret_cast<const uint8_t*>(text.data()) + at, std::min(size, text.size() - at)}))
          break;
      const IntelHexImage pieces = converter.finish();
      EXPECT_EQ(pieces.data, whole.data) << size;
      EXPECT_EQ(pieces.length, whole.length) << size;
      EXPECT_EQ(pieces.problem.fault, whole.problem.fault) << size;
      EXPECT_EQ(pieces.problem.line, whole.problem.line) << size;
    }
  }
}

TEST(IntelHex, CharactersOtherThanDigitsDecodeWithoutRejection) {
  // 'G' decodes as 16, so "0G" is 0x10 and "G0" wraps to 0x00.
  auto got = convert(":010000000GEF\n:01000100G0FE\n");
  EXPECT_EQ(got.data, (Bytes{0x10, 0x00}));
}

TEST(IntelHex, KeepsOnlyBytesBelowTheLimitButKnowsTheEnd) {
  // An extended linear address of 0xFFFF: the data ends just below 4 GiB.
  auto far = convert(ela(0xFFFF) + rec(0, 0xFFF0, {1, 2, 3, 4}) + kEof, 0x10000);
  EXPECT_EQ(far.length, 0xFFFFFFF4u);
  EXPECT_EQ(far.data, Bytes(0x10000, 0xFF));
  EXPECT_LT(far.data.capacity(), 0x20000u);

  // A record straddling the limit keeps its part below it.
  auto edge = convert(rec(0, 0x0E, {1, 2, 3, 4}), 0x10);
  EXPECT_EQ(edge.length, 0x12u);
  EXPECT_EQ(edge.data, image(0x10, {{0x0E, {1, 2}}}));

  // A file that ends below the limit: the image is exactly its data.
  auto small = convert(rec(0, 0, {9}), 0x10);
  EXPECT_EQ(small.data, Bytes{9});

  auto none = convert(rec(0, 0, {9}), 0);
  EXPECT_EQ(none.length, 1u);
  EXPECT_TRUE(none.data.empty());
}

}  // namespace
}  // namespace tolvar::programmer
