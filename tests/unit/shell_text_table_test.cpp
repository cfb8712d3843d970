/*
 * Checks how the shell reads its texts and part definitions: lookup of id-and-UTF-16 records,
 * parsing of numbers, captions and tips, and the part data built from such texts. Lookup is tested
 * from two sides, through TextTable on the shipped resources and through findRecordText on
 * hand-built bytes, where broken tables can be made. The last test reads the shipped parts through
 * a PartCatalog set on a TextTable, so it covers lookup and field parsing together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "programmer/shell/part_definition.h"
#include "programmer/shell/text_table.h"

namespace tolvar::programmer {
namespace {

// Record bytes: id (LE) + UTF-16LE text + terminator, as the resource holds them.
void addRecord(std::vector<uint8_t>& out, uint16_t id, std::u16string_view text, bool terminate = true) {
  // Id 1 with the text "one" gives 01 00, 6F 00 6E 00 65 00, 00 00. With terminate false the last
  // two bytes are left out, so the table can stop right after a character.
  out.push_back(uint8_t(id));
  out.push_back(uint8_t(id >> 8));
  for (char16_t c : text) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  if (terminate) out.insert(out.end(), {0, 0});
}

std::vector<std::u16string> walkIds(ResourceBytes bytes) {
  // Every record of a well-formed table, in order (ids as text for messages).
  std::vector<std::u16string> ids;
  size_t pos = 0;
  // The walk does not treat 65535 as an end, so the closing record is counted too. A text cut off
  // before its terminator leaves pos past the size, which ends the loop.
  while (pos + 2 <= bytes.size()) {
    uint16_t id = uint16_t(bytes[pos] | bytes[pos + 1] << 8);
    ids.push_back(toUtf16(std::to_string(id)));
    pos += 2;
    while (pos + 2 <= bytes.size() && (bytes[pos] | bytes[pos + 1]) != 0) pos += 2;
    pos += 2;
  }
  return ids;
}

TEST(TextTable, ShippedEnglishTableAnswersByIdAndLeavesMissingIdsAlone) {
  TextTable table;
  EXPECT_EQ(table.text(256, 1149), "Auto Reload Code");
  EXPECT_EQ(table.text(256, 0), "English");
  EXPECT_EQ(table.text(256, 102), "Tolvar_Programmer (v1.4.0.0)");
  EXPECT_EQ(table.text(256, 1131),
            "Unmatched firmware version on the Brisa. Press <OK> to update or <Cancel> to quit .");
  EXPECT_EQ(table.text(256, 2007), "This version of dll is not correspond to the application !");
  EXPECT_FALSE(table.text(256, 1150));  // control 1150 keeps "Clear Buffer"
  // 65535 marks the end of the table and is not answered as a text.
  EXPECT_FALSE(table.text(256, 0xFFFF));
  EXPECT_FALSE(table.text(258, 0));     // no such table
  // A missing id reads as 0, just like a stored 0, so only text() can tell the two apart.
  EXPECT_EQ(table.number(256, 1150), 0u);
}

TEST(TextTable, BothTablesHoldTheSameNinetyIdsInTheSameOrder) {
  auto en = ownResource("DYNAMIC", 256);
  auto zh = ownResource("DYNAMIC", 257);
  ASSERT_TRUE(en && zh);
  const auto enIds = walkIds(*en);
  EXPECT_EQ(enIds.size(), 90u);
  EXPECT_EQ(enIds, walkIds(*zh));
  EXPECT_EQ(enIds.back(), u"65535");
  TextTable table;
  EXPECT_EQ(table.text(257, 0), "简体中文");
  EXPECT_EQ(table.text(257, 1017), "设置脱机模式");
  EXPECT_EQ(table.text(257, 2007), "动态链接库与应用程序版本号不匹配 ！");
  // No shipped text carries a tool-tip part.
  for (uint32_t res : {256u, 257u})
    for (const auto& id : enIds) {
      auto text = table.text(res, uint16_t(std::stoi(toUtf8(id))));
      // The closing 65535 is among enIds but has no text to look at.
      if (text) {
        EXPECT_EQ(text->find('|'), std::string::npos) << toUtf8(id);
      }
    }
}

TEST(TextTable, MalformedTablesAreNeverReadPastTheirEnd) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint16_t id;
    std::optional<std::u16string> expected;
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> b;  // no end record
    addRecord(b, 1, u"one");
    addRecord(b, 2, u"two");
    // Each case takes its own copy of b, so bytes appended to b later do not reach it.
    cases.push_back({"no end record, last id", b, 2, u"two"});
    cases.push_back({"no end record, missing id", b, 3, std::nullopt});
  }
  {
    std::vector<uint8_t> b;  // last text without its terminator
    addRecord(b, 1, u"one");
    addRecord(b, 2, u"tw", false);
    // A text without a terminator runs to the last whole 16-bit unit; the odd byte added below is
    // dropped, not read as half a character.
    cases.push_back({"unterminated last text, its id", b, 2, u"tw"});
    cases.push_back({"unterminated last text, missing id", b, 9, std::nullopt});
    b.push_back('o');  // and an odd byte at the very end
    cases.push_back({"odd trailing byte", b, 2, u"tw"});
  }
  {
    std::vector<uint8_t> b;
    addRecord(b, 1, u"");  // empty text
    addRecord(b, 0xFFFF, u"");
    addRecord(b, 5, u"after the end");
    // An empty text is a found record and differs from nullopt, which means that the id is absent.
    cases.push_back({"empty text", b, 1, u""});
    cases.push_back({"record after the end record", b, 5, std::nullopt});
    cases.push_back({"the end record's id", b, 0xFFFF, std::nullopt});
  }
  cases.push_back({"empty resource", {}, 0, std::nullopt});
  // One byte cannot hold an id, while the two bytes of the next case are a record with an empty
  // text.
  cases.push_back({"a lone byte", {7}, 7, std::nullopt});
  cases.push_back({"id without a text", {3, 0}, 3, u""});
  for (const Case& c : cases) {
    EXPECT_EQ(findRecordText(c.bytes, c.id), c.expected) << c.name;
  }
}

TEST(TextTable, NumbersReadAsCLiteralsWithAutomaticBase) {
  // Reading stops at the first character that does not fit the base, so 09 is octal and gives 0,
  // and a text without digits gives 0. Values too large for 32 bits clamp to 0xFFFFFFFF; -1 wraps
  // to the same number.
  const std::vector<std::pair<const char*, uint32_t>> cases = {
      {"0x10000", 65536}, {"43", 43}, {"0X1f", 31}, {"010", 8},  {"09", 0},          {"0", 0},
      {"", 0},            {"abc", 0}, {"12abc", 12}, {" 7", 7},  {"0x", 0},          {"0xEC00|1", 0xEC00},
      {"0xFFFFFFFF", 0xFFFFFFFF},     {"0x100000000", 0xFFFFFFFF}, {"-1", 0xFFFFFFFF}, {"8|0xFF80", 8},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parseNumber(text), value) << text;
}

TEST(TextTable, CaptionAndTipPartsSplitAtTheFirstBar) {
  EXPECT_EQ(captionPart("Max Counter"), "Max Counter");
  EXPECT_EQ(tipPart("Max Counter"), "");
  // Only the first bar splits; later ones stay in the tip.
  EXPECT_EQ(captionPart("Save|Saves the project|more"), "Save");
  EXPECT_EQ(tipPart("Save|Saves the project|more"), "Saves the project|more");
}

TEST(PartDefinition, KeyFieldsParse) {
  // The loader's limit: the second number when there are two.
  for (const auto& [text, limit] : std::vector<std::pair<const char*, uint32_t>>{
           {"0x10000", 0x10000}, {"0x8000|0x10000", 0x10000}, {"0x8000,0x10000", 0x10000},
           {"0x8000 0x10000", 0x10000}, {"0x8000|", 0x8000}, {"", 0}})
    EXPECT_EQ(loadLimitFromText(text), limit) << text;

  // Comma, semicolon, bar and blank all separate values, and a run of them adds no empty entry.
  // Values are cut to their low byte, so 0x1FF becomes 0xFF.
  EXPECT_EQ(parseOptionBytes("0xFE, 1;;2|0x1FF 3"), (std::vector<uint8_t>{0xFE, 1, 2, 0xFF, 3}));
  std::string many;
  for (int i = 0; i < 300; ++i) many += "1,";
  // Surplus values are dropped, which keeps the result within the option byte area.
  EXPECT_EQ(parseOptionBytes(many).size(), kOptionByteArea);

  // The second argument picks the tip: 0 takes the fourth field, 1 the fifth.
  OptionRow row = parseOptionRow("7|0x80|IWDGON|IWDG automatic start|chinese", 0);
  EXPECT_EQ(row.index, 7);
  EXPECT_EQ(row.mask, 0x80);
  EXPECT_EQ(row.caption, "IWDGON");
  EXPECT_EQ(row.tip, "IWDG automatic start");
  EXPECT_EQ(parseOptionRow("7|0x80|IWDGON|IWDG automatic start|chinese", 1).tip, "chinese");
  // Without a fifth field, 1 falls back to the first tip.
  EXPECT_EQ(parseOptionRow("7|0x80|IWDGON|IWDG automatic start", 1).tip, "IWDG automatic start");
  EXPECT_EQ(parseOptionRow("3", 0).mask, 0);
}

TEST(PartDefinition, ShippedDefinitionsCarryEveryKey) {
  TextTable table;
  PartCatalog parts(table);
  // In the keys checked here the four parts differ only in name and index, and key 23 repeats the
  // index.
  const std::vector<std::pair<uint16_t, const char*>> shipped = {
      {43, "ZR32K1A"}, {44, "ZR32K1B"}, {58, "ZR32K1C"}, {59, "ZR32K1D"}};
  for (const auto& [index, name] : shipped) {
    EXPECT_EQ(parts.name(index), name);
    EXPECT_EQ(parts.number(index, 23), index);
    CurrentPart part;
    part.optionBytes.fill(0xFF);
    parts.load(index, part);
    EXPECT_EQ(part.capacity, 0x10000u);
    EXPECT_EQ(part.optionByteCount, 8);
    EXPECT_EQ(part.deviceWord, 0x30298003u);
    EXPECT_EQ(part.spareDeviceWord, 0xFFFFFFFFu);
    EXPECT_EQ(part.deviceBytes, (std::array<uint8_t, 3>{0x19, 0x37, 0x10}));
    EXPECT_EQ(parts.number(index, kKeySeries), 6u);
    EXPECT_EQ(parts.number(index, kKeyIapAddress), 0xEC00u);
    EXPECT_EQ(parts.loadLimit(index), 0x10000u);
    // Only the presence of these keys is checked, not their values.
    for (uint16_t unread : {3, 4, 5, 6, 7, 8, 9, 12, 16, 17, 19, 20})
      EXPECT_TRUE(parts.text(index, unread)) << "key " << unread;
    EXPECT_EQ(parts.text(index, 20)->substr(0, 12), "F/1,0|F/2,1|");
    EXPECT_EQ(parseOptionRow(*parts.text(index, 258), 0).caption, "IWDGINTMASK");
    EXPECT_FALSE(parts.text(index, 260));
  }
}

}  // namespace
}  // namespace tolvar::programmer
