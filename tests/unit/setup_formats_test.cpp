// The setup's readers and writers of outside files: IniFile, the PE version
// reader, Wine's registry text, the drive-path mapping, and the error box.
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "setup/ini_file.h"
#include "setup/product_version.h"
#include "setup/show_error_code.h"
#include "common/wine_paths.h"
#include "setup_fixtures.h"

namespace tolvar::setup {
namespace {

using namespace testing;

// Each line of the sample file stands for one parsing rule. A header without its closing bracket
// opens no section, so both dup lines still belong to [Sec], and top=1, which stands before the
// first header, can be reached through no name.
TEST(SetupIniFile, ReadsAsTheProfileFunctionsDo) {
  auto dir = tempFolder("ini-read");
  writeText(dir / "t.ini",
            "top=1\r\n[Sec]\r\n  Path = \"C:\\Keil\\\" \r\nsingle='x'\r\nhalf=\"open\r\n; note=1\r\nno equals\r\n"
            "[broken\r\ndup=first\r\ndup=second\r\n[ sec ]\r\nlater=2\r\n[Long]\r\nv=" + std::string(300, 'a') + "\r\n");
  IniFile ini(dir / "t.ini");
  // Section and key match without regard to case. Blanks around the key and the value go first,
  // then one pair of matching quotes, so the backslash before the closing quote stays part of the
  // path.
  EXPECT_EQ(ini.value("SEC", "path"), "C:\\Keil\\");
  EXPECT_EQ(ini.value("Sec", "single"), "x");
  // A quote without its partner is data and stays in the value.
  EXPECT_EQ(ini.value("Sec", "half"), "\"open");
  EXPECT_EQ(ini.value("Sec", "; note"), "");
  EXPECT_EQ(ini.value("Sec", "dup"), "first");
  EXPECT_EQ(ini.value("Sec", "later"), "");  // the second [sec] is hidden by the first
  EXPECT_EQ(ini.value("Nope", "top"), "");
  // sectionNames lists both spellings, although a lookup for either of them ends in the first
  // section.
  EXPECT_EQ(ini.sectionNames(), (std::vector<std::string>{"Sec", "sec", "Long"}));

  std::string v;
  // readValue returns the number of characters it stored: the 300-character value is cut to 259,
  // and the caller gets no error for it.
  EXPECT_EQ(ini.readValue("Long", "v", &v), 259u);
  EXPECT_EQ(v, std::string(259, 'a'));
  EXPECT_EQ(ini.readValue("Sec", "single", &v), 1u);
  EXPECT_EQ(ini.readValue("Sec", "missing", &v), 0u);
  // v still held "x" from the call before, so this shows that a missing key clears the output
  // instead of leaving the old value.
  EXPECT_EQ(v, "");
  EXPECT_EQ(IniFile(dir / "none.ini").value("Sec", "path"), "");
  fs::remove_all(dir);
}

TEST(SetupIniFile, WritesKeepEveryOtherByteAndReplaceTheFileWhole) {
  auto dir = tempFolder("ini-write");
  const std::string text = "; head\n[A]\nk=1\n  K2 = two \n\n[B]\nx=1\n";
  writeText(dir / "t.ini", text);
  IniFile ini(dir / "t.ini");
  // The key is found in spite of its case and keeps the file's spelling, but the line is rewritten
  // without its indent and blanks: "  K2 = two " becomes "K2=2".
  EXPECT_EQ(ini.writeValue("a", "k2", "2"), 0u);
  // A new key goes after the last line with content, ahead of the blank line that separates [A]
  // from [B]. A new section is appended at the end behind a blank line of its own.
  EXPECT_EQ(ini.writeValue("A", "new", "n"), 0u);
  EXPECT_EQ(ini.writeValue("C", "c", "3"), 0u);
  EXPECT_EQ(readText(dir / "t.ini"), "; head\n[A]\nk=1\nK2=2\nnew=n\n\n[B]\nx=1\n\n[C]\nc=3\n");
  EXPECT_EQ(ini.deleteKey("A", "K"), 0u);
  // Deleting a key or a section that is not there counts as success, so callers need not look
  // first.
  EXPECT_EQ(ini.deleteKey("A", "absent"), 0u);
  EXPECT_EQ(ini.deleteKey("Z", "k"), 0u);
  EXPECT_EQ(ini.readSection("A"), (std::vector<std::string>{"K2=2", "new=n"}));
  // The lines are taken as they are, comments included, and the blank line before [B] survives the
  // replacement.
  EXPECT_EQ(ini.replaceSection("A", {"a=1", "; kept", "b=2"}), 0u);
  EXPECT_EQ(readText(dir / "t.ini"), "; head\n[A]\na=1\n; kept\nb=2\n\n[B]\nx=1\n\n[C]\nc=3\n");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // A file that cannot be replaced keeps its bytes and the write reports why.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  // Root is not bound by the folder's permission bits, so the refusal can be provoked only as an
  // ordinary user.
  if (::access((dir / "probe").c_str(), F_OK) != 0 && ::geteuid() != 0) {
    EXPECT_NE(ini.writeValue("A", "a", "changed"), 0u);
    EXPECT_EQ(ini.value("A", "a"), "1");
  }
  // Write permission must come back before remove_all, which otherwise cannot delete the folder's
  // entries.
  fs::permissions(dir, fs::perms::owner_all);
  fs::remove_all(dir);
}

// Serializing an unedited document must give back the input, whatever it is: mixed line breaks, a
// missing last break, an unclosed header or a zero byte. Edits rely on this to leave the other
// lines alone.
TEST(SetupIniFile, ParseAndSerializeRoundTripOddInput) {
  for (std::string text : {std::string(""), std::string("no break"), std::string("[a]\n[b"), std::string("\n\n[x]\r\nk=v"), std::string("a\r\nb\nc\r"),
                           std::string("[\x01\xff]\nk\0=v\n", 10)}) {  // 10: the zero byte inside the line too
    EXPECT_EQ(IniDocument::parse(text).serialize(), text) << text;
  }
}

TEST(SetupProductVersion, ReadsPeVersionResourcesWeBuild) {
  Version v;
  EXPECT_EQ(parsePeProductVersion(buildPe(Version{{5, 38, 1, 7}}), &v), 0u);
  EXPECT_EQ(v, (Version{{5, 38, 1, 7}}));
  EXPECT_EQ(parsePeProductVersion(buildPe(Version{{4, 74, 0, 22}}, true), &v), 0u);
  EXPECT_EQ(v, (Version{{4, 74, 0, 22}}));
  // With the third argument false the built file has no version resource to find, which is told
  // apart from a damaged one.
  EXPECT_EQ(parsePeProductVersion(buildPe(Version{{5, 0, 0, 0}}, false, false), &v), uint32_t(kErrorResourceTypeNotFound));
}

TEST(SetupProductVersion, RefusesMalformedFilesWithoutReadingPastThem) {
  const auto good = buildPe(Version{{5, 1, 2, 3}});
  // Every cut of a valid file is refused (the resource ends at 0x200 + 0xB4).
  for (size_t n = 0; n < 0x200 + 0xB4; ++n) {
    // The copy holds exactly n bytes, up to 691 of the 692 needed, so the parser sees the shorter
    // size and not the full buffer behind it.
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
    Version v;
    EXPECT_NE(parsePeProductVersion(cut, &v), 0u) << n;
  }
  // One byte is damaged per row. The offsets follow the layout: three resource directory levels of
  // 24 bytes each put the data entry at 0x48, its 16 bytes put the version block at 0x58, and a
  // 6-byte header plus the 32-byte key, padded to a multiple of four, put the fixed info at 40
  // within it.
  struct Damage {
    size_t at;
    uint8_t value;
    uint32_t error;
  } damages[] = {
      {0x00, 'X', kErrorBadFormat},           // no MZ
      {0x3F, 0x7F, kErrorBadFormat},          // PE header far beyond the file
      {0x40, 'Q', kErrorBadFormat},           // no PE signature
      {0x58, 0x0C, kErrorBadFormat},          // unknown optional header magic
      {0x200 + 22, 0x7F, kErrorResourceNameNotFound},  // type entry points outside the directory
      {0x200 + 0x48 + 1, 0xF0, kErrorInvalidData},  // data RVA outside the section
      {0x200 + 0x58 + 8, 'X', kErrorInvalidData},   // key is not VS_VERSION_INFO
      {0x200 + 0x58 + 40, 0x00, kErrorInvalidData},  // fixed info signature
  };
  for (const auto& d : damages) {
    // Starting from a fresh copy keeps each damage alone, so the error can only come from that one
    // byte.
    auto bad = good;
    bad[d.at] = d.value;
    Version v;
    EXPECT_EQ(parsePeProductVersion(bad, &v), d.error) << d.at;
  }
}

TEST(SetupProductVersion, ReadsFilesPeOrOurElfNote) {
  auto dir = tempFolder("version");
  writeBytes(dir / "UV4.exe", buildPe(Version{{5, 38, 0, 0}}));
  writeText(dir / "empty.exe", "");
  writeText(dir / "text.exe", "plain text, no executable");
  Version v;
  // A bare file name is looked up in the folder passed last.
  EXPECT_EQ(readProductVersion("UV4.exe", true, &v, dir), 0u);
  EXPECT_EQ(v.part[0], 5);
  EXPECT_EQ(readProductVersion(dir / "missing.exe", false, &v), uint32_t(kErrorFileNotFound));
  EXPECT_NE(readProductVersion(dir / "empty.exe", false, &v), 0u);
  EXPECT_EQ(readProductVersion(dir / "text.exe", false, &v), uint32_t(kErrorBadFormat));
  // This test program carries the version note of the resources linked into it.
  auto own = tableVersion(ownResources());
  // The next check dereferences own, so the test has to stop here if it is empty.
  ASSERT_TRUE(own);
  EXPECT_EQ(readProductVersion(executablePath(), false, &v), 0u);
  EXPECT_EQ(v, *own);
  fs::remove_all(dir);
}

TEST(SetupRegistry, EscapesAsWineWritesAndReadsItBack) {
  // An escape is written as short as the next character allows. Before V, U+00B5 becomes \xb5, but
  // before a, itself a hex digit, it needs all four digits. In the same way character 1 becomes
  // \001 before the digit 7 and \1 before x.
  struct Case {
    std::u16string text;
    const char* escaped;
  } cases[] = {
      {u"SOFTWARE\\Keil\\\u00B5Vision5\\ToolM", "SOFTWARE\\\\Keil\\\\\\xb5Vision5\\\\ToolM"},
      {u"\u00B5a", "\\x00b5a"},
      {u"\u7329ision", "\\x7329ision"},
      {u"say \"hi\"", "say \\\"hi\\\""},
      {u"tab\tnl\n", "tab\\tnl\\n"},
      {std::u16string(u"\x01" u"7", 2), "\\0017"},
      {std::u16string(u"\x01" u"x", 2), "\\1x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wineEscape(c.text, "\"\""), c.escaped);
    EXPECT_EQ(wineUnescape(c.escaped), c.text) << c.escaped;
  }
  // The second argument names the delimiters to escape, so square brackets get a backslash here
  // where quotes did above.
  EXPECT_EQ(wineEscape(u"[a]", "[]"), "\\[a\\]");
}

TEST(SetupRegistry, WineUserRegValuesRoundTripAndOtherLinesStay) {
  auto dir = tempFolder("userreg");
  writeText(dir / "user.reg", std::string(kUserRegHead) +
                                  "\"Mex0\"=\"C:\\\\T\\\\\\x00b5a.exe\"\n\"Bin\"=hex:01,02,\\\n  03\n\"Mfg0\"=dword:00000101\n" +
                                  kUserRegTail);
  auto reg = wineUserRegistry(dir);
  uint32_t err = 0;
  EXPECT_EQ(reg->openCurrentUserKey("Software\\Missing", &err), nullptr);
  EXPECT_EQ(err, uint32_t(kErrorFileNotFound));
  // The key path is UTF-8 and matches without regard to case.
  auto key = reg->openCurrentUserKey("software\\keil\\\xC2\xB5Vision5\\toolm", &err);
  ASSERT_NE(key, nullptr);
  std::string s;
  uint32_t d = 0;
  EXPECT_EQ(key->getString("Mex0", &s), 0u);
  // The literal is split because the compiler would otherwise read the a as a third hex digit of
  // \xB5.
  EXPECT_EQ(s, "C:\\T\\\xC2\xB5" "a.exe");
  EXPECT_EQ(key->getDword("mfg0", &d), 0u);
  EXPECT_EQ(d, 0x101u);
  // A value of the wrong type and a value that is missing give different errors.
  EXPECT_EQ(key->getString("Mfg0", &s), uint32_t(kErrorInvalidData));
  EXPECT_EQ(key->getDword("Mfg9", &d), uint32_t(kErrorFileNotFound));

  EXPECT_EQ(key->setString("Mtx0", "\xC2\xB5 \"T\""), 0u);
  EXPECT_EQ(key->setDword("Mfg0", 0x100), 0u);
  // Bin runs over two lines, joined by the trailing backslash, and both have to go.
  EXPECT_EQ(key->deleteValue("Bin"), 0u);
  EXPECT_EQ(key->deleteValue("Bin"), uint32_t(kErrorFileNotFound));
  // Mfg0 is rewritten where it stood, while the new Mtx0 goes behind the key's last value and not
  // to the end of the file.
  EXPECT_EQ(readText(dir / "user.reg"),
            std::string(kUserRegHead) + "\"Mex0\"=\"C:\\\\T\\\\\\x00b5a.exe\"\n\"Mfg0\"=dword:00000100\n" +
                "\"Mtx0\"=\"\\xb5 \\\"T\\\"\"\n" + kUserRegTail);
  fs::remove_all(dir);
}

TEST(SetupWinePaths, DrivePathsMapThroughThePrefixWithoutRegardToCase) {
  MdkPrefix mdk("paths");
  auto prefix = winePrefixOf(mdk.mdk / "UV4");
  ASSERT_TRUE(prefix);
  EXPECT_EQ(*prefix, mdk.prefix);
  // The search finds no prefix for a folder that lies outside one.
  EXPECT_FALSE(winePrefixOf(mdk.own));
  fs::path out;
  EXPECT_EQ(mapIdePath("c:\\KEIL_V5\\arm\\", prefix, mdk.mdk, &out), 0u);
  EXPECT_TRUE(fs::equivalent(out, mdk.mdk / "ARM"));
  // Parts that exist take their spelling from the disk. A part that does not exist yet keeps the
  // caller's, so a path can be mapped before it is created.
  EXPECT_EQ(mapIdePath("C:\\Keil_v5\\ARM\\zentrio\\New", prefix, mdk.mdk, &out), 0u);
  EXPECT_EQ(out.filename(), "New");
  EXPECT_TRUE(fs::equivalent(out.parent_path().parent_path(), mdk.mdk / "ARM"));
  // A relative path is taken from the folder in the third argument, and an absolute Unix path
  // passes through unchanged.
  EXPECT_EQ(mapIdePath("ARM\\", prefix, mdk.mdk, &out), 0u);
  EXPECT_EQ(out, mdk.mdk / "ARM");
  EXPECT_EQ(mapIdePath("/opt/keil", prefix, mdk.mdk, &out), 0u);
  EXPECT_EQ(out, "/opt/keil");
  // A drive letter means nothing without a prefix, and a network share has no mapping even with
  // one.
  EXPECT_EQ(mapIdePath("C:\\Keil_v5", std::nullopt, mdk.own, &out), uint32_t(kErrorPathNotFound));
  EXPECT_EQ(mapIdePath("\\\\server\\share", prefix, mdk.mdk, &out), uint32_t(kErrorPathNotFound));
  EXPECT_EQ(findPathNoCase(mdk.mdk / "tools.ini"), mdk.mdk / "TOOLS.INI");
}

TEST(SetupShowErrorCode, FormatsFallsBackAndStaysSilentWithoutText) {
  ScriptedUi ui;
  std::string extra = "more";
  showErrorCode(ui, "TolvarSetup", 5, nullptr);
  showErrorCode(ui, "TolvarSetup", 0x12345, &extra);
  // The message source passed here returns no text, so this call shows no box and only two are
  // counted.
  showErrorCode(ui, "T", 2, &extra, [](uint32_t) { return std::string(); });
  ASSERT_EQ(ui.boxes.size(), 2u);
  // The code is padded to at least four hex digits, and longer codes are shown whole. 0x12345 has
  // no text of its own and borrows that of 317.
  EXPECT_EQ(ui.boxes[0].box.text, "Error code = 0x0005\nAccess is denied.");
  EXPECT_EQ(ui.boxes[0].box.caption, "TolvarSetup");
  EXPECT_EQ(ui.boxes[0].box.icon, Icon::Error);
  EXPECT_FALSE(ui.boxes[0].box.owned);
  EXPECT_EQ(ui.boxes[1].box.text, "Error code = 0x12345\n" + systemText(317) + "\nmore");
}

}  // namespace
}  // namespace tolvar::setup
