/*
 * Checks the printed request form from its template to its picture. Project bytes and a
 * RequestFormInput become 42 text fields, which fill the template's 42 conversions in order. A
 * stored project is compared with a stored form, and smaller tests pin single fields, the choice
 * of rules and what happens when a file is refused. The last two tests stand apart: they check the
 * grid's line coordinates for screen and print, and the byte layout of a monochrome bitmap.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/codepage.h"
#include "platform/ui.h"
#include "programmer/project/form_bitmap.h"
#include "programmer/project/form_grid.h"
#include "programmer/project/request_form.h"

namespace tolvar::programmer {
namespace {

// A missing fixture gives an empty vector. The comparison with the expected form asserts that both
// files have content first, since two empty results would match.
std::vector<uint8_t> readFixture(const std::string& name) {
  std::ifstream in(std::string(TOLVAR_FIXTURES) + "/project/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Splits at CR LF pairs and keeps empty pieces, so n breaks give n + 1 lines: "a" followed by a
// break gives "a" and an empty line. An empty text gives one empty line.
std::vector<std::u16string> splitLines(const std::u16string& text) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  for (;;) {
    size_t br = text.find(u"\r\n", start);
    lines.push_back(text.substr(start, br == std::u16string::npos ? std::u16string::npos : br - start));
    if (br == std::u16string::npos) return lines;
    start = br + 2;
  }
}

// Option keys: the shipped definition for part 44, other names for part 43.
std::optional<std::string> partKey(uint16_t part, uint16_t key) {
  static const std::map<std::pair<int, int>, std::string> keys = {
      {{44, 256}, "0|0x01|SWDP|SWD protection bit|"},
      {{44, 257}, "7|0x10|IWDGMODE|IWDG Mode selection|"},
      {{44, 258}, "7|0x20|IWDGINTMASK|IWDG interrupt mask bit|"},
      {{44, 259}, "7|0x80|IWDGON|IWDG automatic start|"},
      {{43, 256}, "0|0x01|LOCK43|tip|"},
      {{37, 256}, "0|0x01|RDP|tip|"},
      {{37, 257}, "16|0x0F|BOOT|tip|"},
  };
  auto it = keys.find({part, key});
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

// rulesPart is the part chosen in the main window. It matches the stored file's part by default,
// and tests pass another number to tell the two apart.
RequestFormInput input(uint16_t rulesPart = 44) {
  RequestFormInput in;
  in.requestTo = "Programming House";
  in.requestFrom = "R&D Lab";
  in.requestPartNo = "PN-0042";
  in.mcuBody = "ZR32K1B";
  in.projectPath = "/home/user/jobs/blinky_k1b.zpf";
  in.rulesPartIndex = rulesPart;
  in.firstOptionEnabled = true;
  in.partKey = partKey;
  return in;
}

TEST(RequestFormTemplate, ResourceHoldsTheTemplateExactly) {
  std::u16string t = requestFormTemplate();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t[0], u'\xFEFF');
  auto lines = splitLines(t);
  ASSERT_EQ(lines.size(), 65u);
  EXPECT_EQ(lines[0], u"\xFEFF");
  std::map<int, size_t> lengths = {{3, 83},  {6, 16},  {7, 3},   {8, 16},  {9, 3},   {10, 16}, {14, 35}, {16, 35},
                                   {18, 35}, {20, 35}, {22, 60}, {24, 60}, {26, 60}, {30, 80}, {32, 69}, {33, 78},
                                   {34, 78}, {47, 89}, {49, 83}, {50, 84}, {51, 83}, {52, 84}, {53, 83}, {54, 83},
                                   {55, 84}, {56, 83}, {57, 83}, {61, 80}, {64, 80}};
  for (int i = 36; i <= 42; ++i) lengths[i] = 48;
  // A line that isn't in the table must be empty. The count comes first because lengths[i] would
  // add a missing key.
  for (int i = 1; i < 65; ++i) EXPECT_EQ(lines[i].size(), lengths.count(i) ? lengths[i] : 0u) << "line " << i;
  // A tab counts as one character, so these lines are 84 long.
  for (int i : {50, 52, 55}) EXPECT_EQ(lines[i][0], u'\t') << i;
  EXPECT_EQ(toUtf8(lines[3]), "                         zentrio ZPF3.0 Request FORM v1.2                          ");
  EXPECT_EQ(toUtf8(lines[42]), "        %16s : %-8s      %16s : %-8s            ");
  // No line break after the last line; 42 conversions in all.
  EXPECT_NE(t.substr(t.size() - 2), u"\r\n");
  // Seven option rows with four conversions each make 28, and the 14 fields before them bring the
  // sum to 42, the number of values requestFormFields returns.
  size_t conversions = 0;
  for (size_t i = 0; i + 1 < t.size(); ++i) conversions += t[i] == u'%';
  EXPECT_EQ(conversions, 42u);
}

TEST(RequestFormTemplate, FormattingPadsButNeverCuts) {
  EXPECT_EQ(formatFormTemplate(u"[%-5s][%5s][%s]%%", {u"ab", u"cd", u"ef"}), u"[ab   ][   cd][ef]%");
  EXPECT_EQ(formatFormTemplate(u"[%-3s][%2s]", {u"abcdef", u"xyz"}), u"[abcdef][xyz]");
  // One value is given, so after the first conversion nothing is left to insert and the %d stays
  // in the text as written.
  EXPECT_EQ(formatFormTemplate(u"%-4s|%d", {u"a"}), u"a   |%d");
}

TEST(RequestForm, FixedProjectMatchesExpectedForm) {
  auto file = readFixture("blinky_k1b.zpf");
  ASSERT_FALSE(file.empty());
  auto result = buildRequestFormText(file, input());
  ASSERT_TRUE(result.text);
  auto expected = readFixture("blinky_k1b_form.txt");
  ASSERT_FALSE(expected.empty());
  // Compared as UTF-8 bytes, so the stored form must match down to the padding and the line
  // breaks.
  EXPECT_EQ(toUtf8(*result.text), std::string(expected.begin(), expected.end()));
}

TEST(RequestForm, FieldFormats) {
  ProjectFile p;
  p.partIndex = 44;
  p.codeSize = 1234;
  p.codeChecksum = 255;
  p.saveTime = {24, 5, 8, 6, 7, 9};
  p.randomKey = 0x01020304;
  p.atpgKey = 0x0A0B;
  p.setCodeFileName("code.hex");
  // In byte 0, 0xFE has bit 0x01 clear, which marks SWDP as active. Byte 7 is 0xFF, so the
  // IWDGMODE bit is set and its mark stays blank.
  std::memcpy(p.optionArea.data(), "\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
  auto f = requestFormFields(p, input());
  // Fields 0 to 13 are single values, then come seven rows of name, mark, name, mark. Row r starts
  // at 14 + 4r, with entry r on the left and entry r + 7 on the right: entry 2 has its name at 22
  // and its mark at 23.
  ASSERT_EQ(f.size(), 42u);
  std::vector<std::pair<int, std::u16string>> expected = {
      {0, u"Programming House"}, {1, u"R&D Lab"},       {2, u"PN-0042"},      {3, u"ZR32K1B"},
      {4, u"blinky_k1b.zpf"},    {5, u"code.hex"},      {6, u""},             {7, u"1234"},
      {8, u"0x00FF"},            {9, u"2024/05/08 06:07:09"}, {10, u"01-02-03-04"}, {11, u""},
      {12, u"0A-0B"},            {13, u"0xFFFFF"},
      // Row 0: SWDP (bit clear: active) and entry 7; row 1: IWDGMODE (bit set) and entry 8.
      {14, u"SWDP"},             {15, u"V"},            {16, u" - "},         {17, u"   -    "},
      {18, u"IWDGMODE"},         {19, u""},
      // Row 5 and 6 right column: entries 12 and 13 are blank.
      {34, u" - "},              {35, u"   -    "},     {36, u""},            {37, u""},
      {40, u""},                 {41, u""},
  };
  for (auto& [i, v] : expected) EXPECT_EQ(f[size_t(i)], v) << "field " << i + 1;

  // Year byte 0 is 2000; IWDGCNT takes the low 20 bits of bytes 4..7, little-endian.
  p.saveTime = {0, 12, 31, 23, 59, 59};
  // Read as little-endian the bytes give 0x6FF54321, and the low 20 bits are 0x54321. Byte 7 lies
  // above those bits and holds the flags: in 0x6F, bits 0x10 and 0x80 are clear and give V, while
  // 0x20 is set and gives a blank.
  std::memcpy(p.optionArea.data() + 4, "\x21\x43\xF5\x6F", 4);
  p.optionArea[7] = 0x6F;  // IWDGMODE, IWDGINTMASK clear; IWDGON clear
  f = requestFormFields(p, input());
  EXPECT_EQ(f[9], u"2000/12/31 23:59:59");
  EXPECT_EQ(f[13], u"0x54321");
  EXPECT_EQ(f[19], u"V");  // IWDGMODE 0x10 clear
  EXPECT_EQ(f[23], u"");   // IWDGINTMASK 0x20 set
  EXPECT_EQ(f[27], u"V");  // IWDGON 0x80 clear
}

TEST(RequestForm, RulesFollowTheMainWindowsPartAndNamesTheFilesPart) {
  ProjectFile p;
  p.partIndex = 44;
  // The window's part is 43 and the file's is 44. LOCK43 in field 14 would mean that the names
  // were looked up for the wrong one.
  auto in = input(43);
  in.mcuBody = "ZR32K1A";
  auto f = requestFormFields(p, in);
  EXPECT_EQ(f[3], u"ZR32K1A");
  EXPECT_EQ(f[14], u"SWDP");  // the file's part names its options

  // Families without shipped definitions keep every field in its place.
  p.partIndex = 37;
  // Bit 0x01 of byte 0 is clear, which marks an entry under part 44's rules. Under part 37's rules
  // the same byte leaves the mark blank.
  p.optionArea[0] = 0x00;
  p.optionArea[1] = 0x00;
  p.optionArea[16] = 0xFC;
  p.optionArea[32] = p.optionArea[33] = 0;
  f = requestFormFields(p, input(37));
  ASSERT_EQ(f.size(), 42u);
  EXPECT_EQ(f[13], u"-");
  EXPECT_EQ(f[14], u"RDP");
  EXPECT_EQ(f[15], u"");    // the erased pattern: not marked
  EXPECT_EQ(f[18], u"BOOT");
  EXPECT_EQ(f[19], u"");    // (16 & 0x0F) == 0x0C
  EXPECT_EQ(f[16], u" - ");

  EXPECT_EQ(formRulesFor(44), FormRules::Standard);
  EXPECT_EQ(formRulesFor(45), FormRules::Family42);
  EXPECT_EQ(formRulesFor(46), FormRules::None);
  auto file = readFixture("blinky_k1b.zpf");
  // The file itself is good, so the missing text comes from the rules alone: part 46 has none.
  EXPECT_FALSE(buildRequestFormText(file, input(46)).text);
}

TEST(RequestForm, LongNameGrowsTheLine) {
  auto in = input();
  // The column pads an empty name with 71 blanks. 90 characters don't fit, so the line grows and
  // no character is lost.
  in.requestTo = std::string(90, 'x');
  auto result = buildRequestFormText(readFixture("blinky_k1b.zpf"), in);
  ASSERT_TRUE(result.text);
  auto lines = splitLines(*result.text);
  EXPECT_EQ(lines[6], u" To      : " + std::u16string(90, u'x'));
}

TEST(RequestForm, RefusedOrMissingFileKeepsTheText) {
  auto dir = std::filesystem::temp_directory_path() / ("tolvar-form-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto bad = readFixture("blinky_k1b.zpf");
  // Flips one bit inside the trailer without renewing its checksum, so the parser refuses the
  // file.
  bad[bad.size() - 60] ^= 0x01;  // stale checksum
  std::ofstream((dir / "bad.zpf").string(), std::ios::binary).write(reinterpret_cast<const char*>(bad.data()),
                                                                   std::streamsize(bad.size()));
  ScriptedUi ui;
  // Turns a text id into a string that carries its number, so the box shows which id was asked
  // for.
  auto texts = [](int id) { return "text " + std::to_string(id); };
  std::string form = "previous";
  auto in = input();
  in.projectPath = (dir / "bad.zpf").string();
  buildRequestForm(form, in, ui, texts);
  EXPECT_EQ(form, "previous");
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].box.text, "text 2001");
  EXPECT_EQ(ui.boxes[0].box.caption, "Tolvar_Programmer");
  EXPECT_EQ(ui.boxes[0].box.icon, Icon::Error);
  EXPECT_EQ(ui.boxes[0].box.buttons, Buttons::OkCancel);

  in.projectPath = (dir / "missing.zpf").string();
  // A file that can't be read leaves the form alone and shows no box, so the count stays at the
  // one from the refused file.
  buildRequestForm(form, in, ui, texts);
  EXPECT_EQ(form, "previous");
  EXPECT_EQ(ui.boxes.size(), 1u);

  in.projectPath = std::string(TOLVAR_FIXTURES) + "/project/blinky_k1b.zpf";
  buildRequestForm(form, in, ui, texts);
  EXPECT_NE(form.find("blinky_k1b.zpf"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(FormGrid, CoordinatesOfBothVariants) {
  // With these sizes the first underline runs from 20w - w/4 = 158 to 50w + w/4 = 402 at 7h + h/3
  // = 102. For 7 by 15 at the end, w/4 is 1 and h/3 is 5, which gives 139, 351 and 110.
  const int w = 8, h = 14;
  auto screen = formGridLines(w, h, GridVariant::Screen);
  auto print = formGridLines(w, h, GridVariant::Print);
  // Three underlines, ten horizontal lines of the box, its two sides and four dividers. The tests
  // address them by index, so their order matters as well.
  ASSERT_EQ(screen.size(), 19u);
  ASSERT_EQ(print.size(), 19u);
  // Underlines.
  EXPECT_EQ(screen[0], (GridLine{158, 102, 402, 102}));
  EXPECT_EQ(screen[1], (GridLine{158, 127, 402, 127}));
  EXPECT_EQ(screen[2], (GridLine{158, 155, 402, 155}));
  EXPECT_EQ(print[0], (GridLine{198, 102, 442, 102}));
  // Box: XL 13w - w/2, XR 89w + w/2, YT 13h + h/2; nine rows of two lines and the bottom at YT + 31h.
  EXPECT_EQ(screen[3], (GridLine{100, 189, 716, 189}));
  EXPECT_EQ(screen[11], (GridLine{100, 189 + 16 * h, 716, 189 + 16 * h}));
  EXPECT_EQ(screen[12], (GridLine{100, 189 + 31 * h, 716, 189 + 31 * h}));
  // The print variant is not a plain shift: the left edge moves by 4w = 32, the right edge by 3w =
  // 24 and the underlines by 5w = 40.
  EXPECT_EQ(print[3], (GridLine{132, 189, 740, 189}));
  EXPECT_EQ(screen[13], (GridLine{100, 189, 100, 623}));
  EXPECT_EQ(screen[14], (GridLine{716, 189, 716, 623}));
  EXPECT_EQ(print[14], (GridLine{740, 189, 740, 623}));
  // Dividers.
  EXPECT_EQ(screen[15], (GridLine{228, 189, 228, 413}));
  EXPECT_EQ(print[15], (GridLine{260, 189, 260, 413}));
  // These dividers run from YT + 8h = 301 to YT + 14h = 385, and the last one from YT + 23h = 511
  // to YT + 29h = 595.
  EXPECT_EQ(screen[16], (GridLine{404, 301, 404, 385}));
  EXPECT_EQ(screen[17], (GridLine{540, 301, 540, 385}));
  EXPECT_EQ(print[16], (GridLine{436, 301, 436, 385}));
  EXPECT_EQ(print[17], (GridLine{572, 301, 572, 385}));
  EXPECT_EQ(screen[18], (GridLine{404, 511, 404, 595}));
  EXPECT_EQ(print[18], (GridLine{436, 511, 436, 595}));
  // Odd sizes truncate: w/4 and h/3 of 7 and 15.
  EXPECT_EQ(formGridLines(7, 15, GridVariant::Screen)[0], (GridLine{139, 110, 351, 110}));
}

TEST(FormBitmap, HeaderSizeAndPixels) {
  const int width = 21, height = 3;  // a row of 21 bits pads to 4 bytes
  // The callback returns true for black. Black is palette entry 0, so a black pixel is a 0 bit in
  // the file.
  auto bmp = encodeMonochromeBmp(width, height, [](int x, int y) { return x == y || x == 20; });
  auto u32 = [&](size_t at) { return uint32_t(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | bmp[at + 3] << 24); };
  auto u16 = [&](size_t at) { return uint16_t(bmp[at] | bmp[at + 1] << 8); };
  // The pixels start after 14 bytes of file header, 40 of info header and 8 for two palette
  // colours, 62 in all. Three rows of 4 bytes follow.
  ASSERT_EQ(bmp.size(), 62u + 4 * 3);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(u32(2), bmp.size());
  EXPECT_EQ(u32(10), 62u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(18), 21u);
  EXPECT_EQ(u32(22), 3u);
  EXPECT_EQ(u16(26), 1);
  EXPECT_EQ(u16(28), 1);
  EXPECT_EQ(u32(34), 12u);
  EXPECT_EQ(u32(54), 0x000000u);
  EXPECT_EQ(u32(58), 0xFFFFFFu);
  // Bottom-up rows: the file's first row is y = 2 (black at x = 2 and x = 20).
  EXPECT_EQ(bmp[62], 0xDF);
  EXPECT_EQ(bmp[63], 0xFF);
  EXPECT_EQ(bmp[64], 0xF0);  // x = 20 black, then padding
  EXPECT_EQ(bmp[65], 0x00);
  // The top row is stored last, at 62 + 2 * 4 = 70.
  EXPECT_EQ(bmp[70], 0x7F);  // y = 0: black at x = 0
  EXPECT_TRUE(encodeMonochromeBmp(0, 5, [](int, int) { return false; }).empty());
}

}  // namespace
}  // namespace tolvar::programmer
