/*
 * Pins down three text helpers with fixed inputs: INI reading, ASCII-only case folding, and
 * conversion between UTF-8 and UTF-16. The lookup table feeds one text through findIniValue under
 * three dialects, so a row shows where their rules part. The tests share no state and need no
 * order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "text/ini_reader.h"
#include "text/no_case.h"
#include "text/utf8.h"

namespace tolvar {
namespace {

// One text read in each file's dialect: TOOLS.INI (Windows private-profile
// rules), the published version file, and our own settings files.
TEST(IniReader, EachFileReadsTheSameTextByItsOwnRules) {
  using V = std::optional<std::string>;
  const V none;
  struct Case {
    const char* what;
    std::string text;
    const char* section;
    const char* key;
    // A second [Sec] shows the split: the first two dialects stop at the first section of that
    // name and find no Key, while settings search on and return 2.
    V toolsIni, versionFile, settings;
  } cases[] = {
      {"names in another case", "[Sec]\nKey=v\n", "sec", "KEY", "v", "v", none},
      {"blanks around names and values", "[ Sec ]\n  Key =  v \n", "Sec", "Key", "v", "v", none},
      {"blanks kept by settings", "[Sec]\nKey= v \n", "Sec", "Key", "v", "v", " v "},
      {"quotes", "[Sec]\nKey=\"q\"\nOther='x'\n", "Sec", "Key", "q", "q", "\"q\""},
      {"unmatched quote stays", "[Sec]\nKey=\"q\n", "Sec", "Key", "\"q", "\"q", "\"q"},
      {"'#' starts a comment but in the version file", "[Sec]\n#Key=1\n", "Sec", "#Key", none, "1", none},
      {"';' starts a comment everywhere", "[Sec]\n;Key=1\n", "Sec", ";Key", none, none, none},
      {"a header without its bracket", "[Sec\nKey=1\n", "Sec", "Key", none, "1", "1"},
      {"the first of two keys, or the last", "[Sec]\nKey=1\nKey=2\n", "Sec", "Key", "1", "1", "2"},
      {"a second section of the name", "[Sec]\nA=1\n[Other]\nKey=0\n[Sec]\nKey=2\n", "Sec", "Key", none, none, "2"},
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBF[Sec]\nKey=1\n", "Sec", "Key", "1", "1", none},
      {"CR LF line breaks", "[Sec]\r\nKey=v\r\n", "Sec", "Key", "v", "v", "v"},
      {"lines before the first header", "Key=1\n[Sec]\nKey=2\n", "", "Key", "1", "1", "1"},
      {"no such key", "[Sec]\nKey=1\n", "Sec", "Other", none, none, none},
      {"an empty value is found", "[Sec]\nKey=\n", "Sec", "Key", "", "", ""},
  };
  for (const Case& c : cases) {
    // Keeps a missing key (none) apart from an empty value (""), which the last two rows depend
    // on.
    const auto read = [&](const IniDialect& dialect) -> V {
      auto v = findIniValue(c.text, c.section, c.key, dialect);
      return v ? V(std::string(*v)) : none;
    };
    EXPECT_EQ(read(kToolsIniDialect), c.toolsIni) << "TOOLS.INI: " << c.what;
    EXPECT_EQ(read(kVersionFileDialect), c.versionFile) << "version file: " << c.what;
    EXPECT_EQ(read(kSettingsDialect), c.settings) << "settings: " << c.what;
  }
}

TEST(IniReader, VisitsEveryLineWithTheSectionItStandsIn) {
  std::string seen;
  forEachIniLine("a=1\n[S]\n; c\nb=2\nnoise\n\n[T", kSettingsDialect, [&](std::string_view section, const IniLine& l) {
    // The numeric kind indexes the letters, so the enumerators must keep the order blank, comment,
    // header, entry, other; a=1 ahead of any header becomes ":Ea".
    seen += std::string(section) + ":" + "BCHEO"[int(l.kind)] + std::string(l.name) + " ";
  });
  // A header is visited under the section it opens, hence "S:HS". The final "[T" counts without
  // bracket or line break.
  EXPECT_EQ(seen, ":Ea S:HS S:C S:Eb S:O S:B T:HT ");
}

TEST(NoCase, ComparesAsciiLettersOnlyInEveryWidth) {
  EXPECT_TRUE(equalsNoCase("Tools.INI", "tools.ini"));
  EXPECT_FALSE(equalsNoCase("tools.ini", "tools.in"));
  EXPECT_FALSE(equalsNoCase("\xC3\x84", "\xC3\xA4"));  // Ä and ä: not ASCII, not folded
  EXPECT_TRUE(equalsNoCase(u"HKEY_Current_User", u"hkey_current_user"));
  EXPECT_FALSE(equalsNoCase(u"\u00C4", u"\u00E4"));
  EXPECT_TRUE(startsWithNoCase("\\\\?\\hid#VID_F5A1&PID_0325#x", "\\\\?\\HID#Vid_f5a1&Pid_0325#"));
  EXPECT_FALSE(startsWithNoCase("\\\\?\\HID", "\\\\?\\HID#"));
  EXPECT_TRUE(endsWithNoCase("Device.PACK", ".pack"));
  // A suffix longer than the text must fail, not be compared from before its start.
  EXPECT_FALSE(endsWithNoCase("pack", ".pack"));
  // By plain byte value 'B' (0x42) sorts before 'a' (0x61); folding first reverses that.
  EXPECT_TRUE(lessNoCase("apple", "Banana"));
  EXPECT_FALSE(lessNoCase("Apple", "apple"));
  EXPECT_EQ(lowerAscii("ZR32K1A-é"), "zr32k1a-é");
  EXPECT_EQ(upperAscii("tdrv1é"), "TDRV1é");
}

TEST(Utf8, DecodesWellFormedTextAndReplacesWhatIsNot) {
  struct Case {
    const char* what;
    std::string text;
    std::u16string utf16;
    // U+1F600 takes two UTF-16 units but counts as one character, so the second row has four units
    // and 3 here. A sequence cut off after two bytes yields a single U+FFFD.
    size_t characters;
  } cases[] = {
      {"ASCII", "Ok", u"Ok", 2},
      {"two, three and four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", u"\u00E9\u4E2D\U0001F600", 3},
      {"a stray continuation byte", "a\x80z", u"a\uFFFDz", 3},
      {"a start without its continuation", "\xC3z", u"\uFFFDz", 2},
      {"a start cut off by the end", "a\xE4\xB8", u"a\uFFFD", 2},
      {"a byte that starts nothing", "\xFF", u"\uFFFD", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toUtf16(c.text), c.utf16) << c.what;
    EXPECT_EQ(utf8Length(c.text), c.characters) << c.what;
  }
  EXPECT_EQ(toUtf8(u"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(toUtf8(u"\xD800x"), "\xEF\xBF\xBDx");  // an unpaired surrogate
  // Offsets never fall inside a character.
  EXPECT_EQ(utf8Offset("\xC3\xA9\xC3\xA9", 1), 2u);
  EXPECT_EQ(utf8Offset("ab", 5), 2u);
  // Also keeps decodeUtf8 usable at compile time: 4<<12 | 0x38<<6 | 0x2D is 0x4E2D.
  static_assert(decodeUtf8("\xE4\xB8\xAD", 0).codePoint == 0x4E2D);
}

}  // namespace
}  // namespace tolvar
