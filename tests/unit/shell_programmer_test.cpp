/*
 * Drives the programmer shell without a real window: part selection, option bytes, file loading,
 * window events and command-line parsing. A test typically writes small files into its own
 * temporary folder, queues answers in ScriptedUi and ScriptedView, calls start(), and compares the
 * programmer's public fields, the hex view, the settings and the recorded message boxes with
 * expected values. Answers have to be queued before the call that asks for them. start() may run
 * several times in one test: it replaces the programmer, while ui, settings, view and window live
 * on with what they have recorded. Where a test needs part definitions of its own, TestResources
 * builds the table that start() receives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hexedit/model/hex_model.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "programmer/shell/code_buffer.h"
#include "programmer/shell/programmer.h"

namespace tolvar::programmer {
namespace {

namespace fs = std::filesystem;

// The process id keeps parallel test runs apart. The folder is emptied at the start of a test, so
// files left by an aborted run with the same id cannot leak in, and the files of a failed test
// remain for inspection.
fs::path tempFolder(const std::string& name) {
  auto dir = fs::temp_directory_path() / ("tolvar-shell-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The stream is a temporary that closes at the end of its statement, so the bytes are on disk
// before the path is returned. An existing file is truncated, which the reload tests need when
// they rewrite a file with shorter content.
fs::path writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

fs::path writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Values wrap at 256: seed 1 gives 1, 8, 15 and so on. The step 7 is odd, so 256 consecutive bytes
// are all different and a shifted copy shows up. A shorter pattern is a prefix of a longer one
// with the same seed.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

// A resource table of our own: the shipped English texts plus part
// definitions given as (key, text) rows.
class TestResources {
 public:
  // Copies resource 256 out of the program's own table, so that a table made here still has the
  // texts the programmer shows.
  TestResources() {
    auto en = ownResource("DYNAMIC", 256);
    blobs_.emplace_back(en->begin(), en->end());
    ids_.push_back(256);
  }
  // Encodes rows as a 16-bit little-endian key followed by UTF-16LE text and a zero unit, and
  // closes the list with key 0xFFFF and an empty text. The row {2, "8"} becomes the bytes 02 00 38
  // 00 00 00.
  void addPart(uint16_t index, const std::vector<std::pair<uint16_t, std::string>>& rows) {
    std::vector<uint8_t> b;
    auto put = [&b](uint16_t id, const std::u16string& t) {
      b.push_back(uint8_t(id));
      b.push_back(uint8_t(id >> 8));
      for (char16_t c : t) b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8)});
      b.insert(b.end(), {0, 0});
    };
    for (const auto& [key, text] : rows) put(key, toUtf16(text));
    put(0xFFFF, u"");
    blobs_.push_back(std::move(b));
    ids_.push_back(kPartDefinitionBase + index);
  }
  // Rebuilds the entry array on each call, because the entries point into blobs_. Call it after
  // the last addPart(): a table fetched earlier lacks the newer parts. The result points into this
  // object, which must outlive the programmer's use of it.
  const ResourceTable* table() {
    entries_.clear();
    for (size_t i = 0; i < blobs_.size(); ++i)
      entries_.push_back(ResourceEntry{"DYNAMIC", ids_[i], blobs_[i].data(), uint32_t(blobs_[i].size())});
    table_ = ResourceTable{entries_.data(), entries_.size()};
    return &table_;
  }

 private:
  std::vector<std::vector<uint8_t>> blobs_;
  std::vector<uint32_t> ids_;
  std::vector<ResourceEntry> entries_;
  ResourceTable table_{};
};

// A window that answers the area dialog from a script and counts refreshes.
struct ScriptedView : ProgrammerView {
  // Answers are taken from the front, one for each time the dialog is opened. nullopt stands for a
  // cancelled dialog.
  std::vector<std::optional<AreaChoice>> areas;
  // Gets one value per opened dialog, so its size also tells whether the area was asked for at
  // all.
  std::vector<uint32_t> presets;
  int refreshes = 0;
  int abouts = 0;
  void refresh() override { ++refreshes; }
  std::optional<AreaChoice> askArea(uint32_t preset) override {
    presets.push_back(preset);
    // With nothing queued the dialog is confirmed with a default choice, so a test that does not
    // care about the area needs no script.
    if (areas.empty()) return AreaChoice{};
    auto a = areas.front();
    areas.erase(areas.begin());
    return a;
  }
  void showAbout() override { ++abouts; }
};

class ProgrammerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the running test, which gives each test of this fixture its own
    // files and its own settings file.
    dir = tempFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    settings = std::make_unique<Settings>(dir / "Tolvar_Programmer.ini");
  }
  // Builds the new programmer before the old one is destroyed. A reference returned by an earlier
  // call dangles afterwards, so a test that restarts must take the new reference or go through the
  // programmer member.
  Programmer& start(const CommandLine& cmd = {}, const ResourceTable* table = ownResources()) {
    programmer = std::make_unique<Programmer>(ui, *settings, view, table);
    // The window is attached before initialize(), so that refreshes and dialogs during start-up
    // already reach the script.
    programmer->view = &window;
    programmer->initialize(cmd);
    return *programmer;
  }
  std::vector<std::string> partNames() const {
    std::vector<std::string> names;
    for (const auto& e : programmer->partList.entries) names.push_back(e.text);
    return names;
  }
  std::string selectedPart() const {
    const auto& l = programmer->partList;
    // A negative selection means that nothing is selected. It is turned into an empty string so
    // that it is not used as an index.
    return l.selected < 0 ? std::string() : l.entries[size_t(l.selected)].text;
  }
  // Loads through Load File with an area choice.
  int loadWithArea(const fs::path& file, AreaChoice area) {
    // The answer is consumed only if the loader opens the dialog. When a file is refused before
    // that, the answer stays queued and is given to the next load that asks.
    window.areas.push_back(area);
    // The results the tests below expect are 0 for loaded or nothing to do, 1 for refused or
    // cancelled, 2 for a declined truncation, 3 for a declined broken hex file and 4 for a file
    // with no data inside the part.
    return programmer->loadFile(file.string(), true);
  }

  fs::path dir;
  ScriptedUi ui;
  std::unique_ptr<Settings> settings;
  // The hex view's data, not to be confused with programmer->view, which start() points at window.
  hexedit::HexEditModel view;
  ScriptedView window;
  // Declared last and so destroyed first, while the ui, settings, view and window it works with
  // still exist.
  std::unique_ptr<Programmer> programmer;
};

// ---- Part selection

TEST_F(ProgrammerTest, ShippedSeriesAndPartsFillInOrderAndTheFirstIsSelected) {
  Programmer& p = start();
  ASSERT_EQ(p.seriesList.entries.size(), 1u);
  EXPECT_EQ(p.seriesList.entries[0].text, "ZR32K1 Series");
  EXPECT_EQ(p.seriesList.entries[0].data, 6u);
  EXPECT_EQ(partNames(), (std::vector<std::string>{"ZR32K1A", "ZR32K1B", "ZR32K1C", "ZR32K1D"}));
  EXPECT_EQ(selectedPart(), "ZR32K1A");  // BodyID absent
  // List position and part index are separate numbers: positions 0 to 3 of the shipped list carry
  // the indices 43, 44, 58 and 59. BodyID and partIndex hold the index, onPartSelected() takes the
  // position.
  EXPECT_EQ(p.currentPart.partIndex, 43);
  EXPECT_EQ(p.currentPart.name, "ZR32K1A");
  EXPECT_EQ(p.currentPart.defaultsFlag, 1);
  EXPECT_EQ(p.defaultButton, kIdLoadFile);
  EXPECT_TRUE(p.partList.enabled);
  EXPECT_EQ(view.capacity(), 0x10000u);
  EXPECT_EQ(p.windowTitle, "Tolvar_Programmer (v1.4.0.0) FW = v0.00 ");
  EXPECT_EQ(p.operationBusy, 0);
}

TEST_F(ProgrammerTest, BodyIdRestoresThePartWhenItExists) {
  settings->setInt("Settings", "BodyID", 58);
  // The comma expression runs start() first, then reads the selection of the programmer it
  // created.
  EXPECT_EQ((start(), selectedPart()), "ZR32K1C");
  // No shipped part has index 1000, so the selection falls back to the first entry. The settings
  // object is shared by both starts.
  settings->setInt("Settings", "BodyID", 1000);
  EXPECT_EQ((start(), selectedPart()), "ZR32K1A");
}

TEST_F(ProgrammerTest, IndicesSortModulo128AndTwoCapacityNumbersSplitViewAndLoader) {
  TestResources res;
  // Key 0 holds the name, of which the list shows the first word; key 1 the capacity; key 21 the
  // series, where 6 is the shipped one.
  auto part = [](const char* name, int index, const char* capacity) {
    return std::vector<std::pair<uint16_t, std::string>>{
        {0, std::string(name) + " extra words"}, {1, capacity}, {2, "8"}, {21, "6"}, {23, std::to_string(index)}};
  };
  res.addPart(130, part("P130", 130, "0x8000|0x10000"));  // 130 & 0x7F = 2
  res.addPart(5, part("P5", 5, "0x1000"));
  res.addPart(1, part("P1", 1, "0x1000"));
  res.addPart(129, part("P129", 129, "0x1000"));          // 1: after P1
  res.addPart(7, {{1, "0x1000"}, {21, "6"}});              // no key 0: left out
  res.addPart(8, {{0, "OTHER"}, {21, "5"}});               // another series
  Programmer& p = start({}, res.table());
  // The sort values are 1, 1, 2 and 5, although the parts were added as 130, 5, 1, 129. The raw
  // indices would have put P5 before P129 and P130.
  EXPECT_EQ(partNames(), (std::vector<std::string>{"P1", "P129", "P130", "P5"}));
  p.onPartSelected(2);
  EXPECT_EQ(p.currentPart.partIndex, 130);
  EXPECT_EQ(p.currentPart.capacity, 0x8000u);
  EXPECT_EQ(view.capacity(), 0x8000u);
  // Of "0x8000|0x10000" the first number sizes the part and the view, while the second is the
  // limit for loading files.
  EXPECT_EQ(p.loadLimit(), 0x10000u);
}

TEST_F(ProgrammerTest, CommandLineMatchingRule) {
  TestResources res;
  int index = 0;
  // The indices 0 to 4 keep the list in this order. XY(1 has no closing parenthesis and stands
  // before AB12(34)X and CD(56), so a search through the parenthesised names meets it first and
  // reports "ERROR".
  for (const char* name : {"ZR32K1A", "XY(1", "AB12(34)X", "CD(56)", "ZR32K1B"})
    res.addPart(uint16_t(index++), {{0, name}, {21, "6"}});
  struct Case {
    const char* name;
    const char* selected;
    bool locked;
    size_t errorBoxes;
  };
  // Prefixes are tried over the whole list first: "ZR32K1b" finds the last entry without the error
  // of XY(1. Form A drops the parenthesised text, so AB12(34)X answers to AB12X. Form B puts that
  // text in place of as many characters before it: 34 replaces 12 and gives AB34X, and in CD(56)
  // 56 replaces CD and leaves 56.
  const std::vector<Case> cases = {
      {"zr32k1", "ZR32K1A", true, 0},      // prefix, any case: the first such entry
      {"ZR32K1b", "ZR32K1B", true, 0},
      {"ab12x", "AB12(34)X", true, 1},     // form A, after the "ERROR" of XY(1
      {"AB34X", "AB12(34)X", true, 1},     // form B
      {"56", "CD(56)", true, 1},           // form B with a longer parenthesised text
      {"AB12(3", "AB12(34)X", true, 0},    // a prefix still
      {"QQ", "ZR32K1A", false, 1},         // no match: entry 0, list stays enabled
  };
  for (const Case& c : cases) {
    // The ui survives the restarts, so boxes of the previous case have to go before this one is
    // counted.
    ui.boxes.clear();
    Programmer& p = start({c.name, "", false}, res.table());
    EXPECT_EQ(selectedPart(), c.selected) << c.name;
    EXPECT_EQ(p.partList.enabled, !c.locked) << c.name;
    // Naming a part on the command line makes Update Target the default button, even when no part
    // matches, as with "QQ".
    EXPECT_EQ(p.defaultButton, kIdUpdateTarget) << c.name;
    ASSERT_EQ(ui.boxes.size(), c.errorBoxes) << c.name;
    if (c.errorBoxes) {
      EXPECT_EQ(ui.boxes[0].box.text, "ERROR");
    }
    // The same rule as a value over the part tables (tolvar's way): the
    // part is found without the lists, and choosing it selects and loads it.
    const uint32_t chosen = p.partList.entries[size_t(p.partList.selected)].data;
    // This start() destroys the programmer that p refers to, which is why the chosen index was
    // copied out beforehand.
    Programmer& fresh = start({}, res.table());
    const std::optional<PartPlace> place = fresh.parts.find(c.name);
    ASSERT_EQ(place.has_value(), c.locked) << c.name;
    // For "QQ" find() reports no part. Falling back to entry 0 belongs to the start-up selection,
    // not to the search.
    if (!place) continue;
    EXPECT_EQ(place->seriesId, 6u);
    EXPECT_EQ(place->partIndex, chosen) << c.name;
    EXPECT_TRUE(fresh.selectPart(*place));
    EXPECT_EQ(selectedPart(), c.selected) << c.name;
    EXPECT_EQ(fresh.currentPart.partIndex, chosen);
    // Choosing a part by its place locks the list just as a match on the command line does.
    EXPECT_FALSE(fresh.partList.enabled);
  }
}

TEST_F(ProgrammerTest, ASeriesChangeWorksWhileThePartListIsLocked) {
  Programmer& p = start({"ZR32K1C", "", false});
  EXPECT_FALSE(p.partList.enabled);
  EXPECT_EQ(p.currentPart.partIndex, 58);
  // Selecting the series again picks its first part, so the index goes from 58 back to 43 although
  // the list is locked.
  p.onSeriesSelected(0);
  EXPECT_EQ(selectedPart(), "ZR32K1A");
  EXPECT_EQ(p.currentPart.partIndex, 43);
}

TEST_F(ProgrammerTest, PartChangeResetsBufferPanesOptionsAndProjectButTheSamePartKeepsThem) {
  Programmer& p = start();
  auto file = writeFile(dir / "code.bin", pattern(4096, 1));
  ASSERT_EQ(p.loadFile(file.string(), false), 0);
  p.onOptionClicked(0, true);
  // A marker value: after the part change the field has to equal that of a newly made ProjectFile.
  p.project.partIndex = 99;
  ASSERT_EQ(view.length(), 4096u);

  p.onPartSelected(0);  // the part already selected: nothing changes
  EXPECT_EQ(view.length(), 4096u);
  EXPECT_EQ(p.currentPart.codeSize, 4096u);
  EXPECT_TRUE(p.options[0].checked);
  EXPECT_FALSE(p.panes[kIdPaneSize].empty());

  // The part change empties the path pane but keeps this path, so the two may differ afterwards.
  p.codeFilePath = file.string();
  p.onPartSelected(1);
  EXPECT_EQ(p.currentPart.partIndex, 44);
  EXPECT_EQ(view.length(), 0u);
  EXPECT_EQ(p.currentPart.codeSize, 0u);
  EXPECT_EQ(p.currentPart.codeChecksum, 0);
  for (int pane : {kIdPanePath, kIdPaneSize, kIdPaneChecksum}) EXPECT_EQ(p.panes[pane], "") << pane;
  EXPECT_FALSE(p.options[0].checked);
  // Options are active low: an unchecked box is a set bit, so option bytes with nothing chosen
  // read 0xFF.
  EXPECT_EQ(p.currentPart.optionBytes[0], 0xFF);
  EXPECT_EQ(p.project.partIndex, ProjectFile().partIndex);
  EXPECT_EQ(p.codeFilePath, file.string());  // stays
}

// ---- Option settings

TEST_F(ProgrammerTest, OptionBoxesFollowTheDefinitionAndStartUnchecked) {
  Programmer& p = start();
  // Pairs of option byte index and bit mask. The first box uses byte 0, the other three share byte
  // 7.
  const std::vector<std::pair<int, uint8_t>> layout = {{0, 0x01}, {7, 0x10}, {7, 0x20}, {7, 0x80}};
  const char* captions[] = {"SWDP", "IWDGMODE", "IWDGINTMASK", "IWDGON"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(p.options[i].enabled);
    EXPECT_FALSE(p.options[i].checked);
    EXPECT_EQ(p.options[i].index, layout[i].first);
    EXPECT_EQ(p.options[i].mask, layout[i].second);
    EXPECT_EQ(p.options[i].caption, captions[i]);
  }
  EXPECT_EQ(p.options[0].tip, "SWD protect bit\nChecked : Protected\nUnchecked : Unprotected");
  // There are twelve boxes whatever the part defines. Those without a definition are disabled,
  // with an empty caption and a zero mask, so that nothing of a previous part shows.
  for (size_t i = 4; i < 12; ++i) {
    EXPECT_FALSE(p.options[i].enabled);
    EXPECT_EQ(p.options[i].caption, "");
    EXPECT_EQ(p.options[i].mask, 0);
  }
  EXPECT_EQ(p.iwdgText, "FFFFF");
}

TEST_F(ProgrammerTest, OptionReadBackMapsBoxesAndIwdgcntOntoTheBytes) {
  struct Case {
    const char* name;
    // Pairs of box number and new state, applied in this order.
    std::vector<std::pair<int, bool>> clicks;
    const char* iwdg;
    std::vector<uint8_t> bytes;  // option bytes 0..7 afterwards
  };
  // Checking a box clears its bit: masks 0x10 and 0x20 turn 0xFF into 0xCF. The counter has 20
  // bits, stored low byte first in byte 4, byte 5 and the low half of byte 6, whose high half
  // stays 0xF: 12345 becomes 45 23 F1. Empty text counts as 0, and "2G" as 2.
  const std::vector<Case> cases = {
      {"SWDP", {{0, true}}, "FFFFF", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"IWDGON", {{3, true}}, "FFFFF", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"IWDGMODE and IWDGINTMASK", {{1, true}, {2, true}}, "FFFFF", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xCF}},
      {"checked then unchecked", {{0, true}, {0, false}}, "FFFFF", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"IWDGCNT 12345", {{5, true}}, "12345", {0xFF, 0xFF, 0xFF, 0xFF, 0x45, 0x23, 0xF1, 0xFF}},
      {"IWDGCNT 1", {{0, false}}, "1", {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0xF0, 0xFF}},
      {"IWDGCNT empty", {{0, false}}, "", {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xF0, 0xFF}},
      {"IWDGCNT stops at a non-digit", {{0, false}}, "2G", {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0xF0, 0xFF}},
      {"disabled boxes change nothing", {{4, true}, {11, true}}, "FFFFF",
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    Programmer& p = start();
    // Setting the text changes no byte by itself; the click that follows reads boxes and counter
    // back together. That is why the counter cases contain a click that alters no option, be it on
    // the disabled box 5 or an uncheck of box 0.
    p.iwdgText = c.iwdg;
    for (auto [box, checked] : c.clicks) p.onOptionClicked(box, checked);
    EXPECT_EQ(std::vector<uint8_t>(p.currentPart.optionBytes.begin(), p.currentPart.optionBytes.begin() + 8), c.bytes)
        << c.name;
    EXPECT_FALSE(p.options[4].checked) << c.name;
  }
}

TEST_F(ProgrammerTest, OptionDisplayShowsActiveLowBitsAndTheCounter) {
  Programmer& p = start();
  auto& b = p.currentPart.optionBytes;
  b[0] = 0xFE;
  b[7] = 0x6F;  // IWDGMODE (0x10) and IWDGON (0x80) clear, IWDGINTMASK set
  b[4] = 0x21;
  b[5] = 0x43;
  // Only the low half of byte 6 belongs to the counter: 0xA5 contributes 5, and with 0x43 and 0x21
  // the text becomes 54321.
  b[6] = 0xA5;
  // The opposite direction to a click: the boxes and the text are set from the bytes.
  p.showOptions();
  EXPECT_TRUE(p.options[0].checked);
  EXPECT_TRUE(p.options[1].checked);
  EXPECT_FALSE(p.options[2].checked);
  EXPECT_TRUE(p.options[3].checked);
  EXPECT_EQ(p.iwdgText, "54321");
}

TEST_F(ProgrammerTest, PartsWithoutALayoutLeaveOptionBytesAlone) {
  TestResources res;
  // Row 256 describes the first box as byte index, mask, caption and tip, which is enough to
  // enable it.
  res.addPart(10, {{0, "OTHER"}, {1, "0x1000"}, {2, "4"}, {21, "6"}, {256, "0|0x01|BIT|tip"}});
  Programmer& p = start({}, res.table());
  EXPECT_TRUE(p.options[0].enabled);
  p.iwdgText = "00000";
  p.onOptionClicked(0, true);
  // On a shipped part the same click would give 0xFE here and, with the counter text 00000, 0x00
  // in byte 4. Here both keep 0xFF.
  EXPECT_EQ(p.currentPart.optionBytes[0], 0xFF);
  EXPECT_EQ(p.currentPart.optionBytes[4], 0xFF);
}

// ---- Code buffer and loading

TEST_F(ProgrammerTest, LoadingARawBinaryFillsViewSumsAndPanes) {
  Programmer& p = start();
  const auto bytes = pattern(4096, 3);
  auto file = writeFile(dir / "code.bin", bytes);
  EXPECT_EQ(loadWithArea(file, {}), 0);
  EXPECT_EQ(window.presets, std::vector<uint32_t>{0xEC00});  // key 22
  EXPECT_EQ(view.bytes(), bytes);
  EXPECT_EQ(p.currentPart.codeSize, 4096u);
  // The checksum is cut to 16 bits, and the pane shows the same value as four hex digits.
  EXPECT_EQ(p.currentPart.codeChecksum, uint16_t(checksum(bytes)));
  EXPECT_EQ(p.panes[kIdPaneSize], "Size = 4096 Bytes");
  EXPECT_EQ(p.panes[kIdPaneChecksum], format("Checksum = 0x%04X", unsigned(uint16_t(checksum(bytes)))));
  EXPECT_EQ(p.panes[kIdPanePath], file.string());
  // The project keeps the bare file name in a fixed array with its length beside it, whereas the
  // path pane shows the full path.
  EXPECT_EQ(std::string(p.project.codeFileName.begin(), p.project.codeFileName.begin() + p.project.codeFileNameLength),
            "code.bin");
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(ProgrammerTest, MergeAtTheIapAddressWithAndWithoutClearBuffer) {
  const auto ap = pattern(4096, 1);
  const auto iap = pattern(1000, 9);
  auto apFile = writeFile(dir / "ap.bin", ap);
  auto iapFile = writeFile(dir / "iap.bin", iap);
  for (bool clear : {false, true}) {
    Programmer& p = start();
    ASSERT_EQ(loadWithArea(apFile, {true, 0}), 0);
    // At 0xEC00 the second file lies well behind the first, which ends at 0x1000. Whether the
    // first file survives depends on the clear flag alone.
    ASSERT_EQ(loadWithArea(iapFile, {clear, 0xEC00}), 0);
    EXPECT_EQ(p.loadAddress, 0xEC00u);
    // The buffer reaches from 0 to the end of the second file, 0xEC00 + 1000 = 61416 bytes, with
    // or without clearing. Bytes no file covers are 0xFF, and they count in the size and the
    // checksum.
    std::vector<uint8_t> expected(0xEC00 + iap.size(), 0xFF);
    if (!clear) std::copy(ap.begin(), ap.end(), expected.begin());
    std::copy(iap.begin(), iap.end(), expected.begin() + 0xEC00);
    EXPECT_EQ(view.bytes(), expected) << "clear " << clear;
    EXPECT_EQ(p.currentPart.codeSize, expected.size());
    EXPECT_EQ(p.currentPart.codeChecksum, uint16_t(checksum(expected)));
  }
}

TEST_F(ProgrammerTest, TruncationWarningOkCutsAtTheLimitAndCancelChangesNothing) {
  // The first shipped part holds 0x10000 = 65536 bytes, so 4464 of the 70000 bytes do not fit.
  auto big = writeFile(dir / "big.bin", pattern(70000, 5));
  auto small = writeFile(dir / "small.bin", pattern(16, 2));
  {
    Programmer& p = start();
    ASSERT_EQ(p.loadFile(small.string(), false), 0);
    ui.answer(Answer::Cancel);
    // Declining returns 2 and keeps the 16 bytes loaded before.
    EXPECT_EQ(loadWithArea(big, {}), 2);
    EXPECT_EQ(view.length(), 16u);
    EXPECT_EQ(p.currentPart.codeSize, 16u);
    ASSERT_EQ(ui.boxes.size(), 1u);
    const MessageBox& box = ui.boxes[0].box;
    EXPECT_EQ(box.text, "File size is too large, file data will be truncated !");
    EXPECT_EQ(box.caption, "Warning !");
    EXPECT_EQ(box.buttons, Buttons::OkCancel);
    EXPECT_EQ(box.icon, Icon::Warning);
    // Cancel is the preselected button, so pressing Enter without reading does not cut the file.
    EXPECT_EQ(box.defaultButton, 1);  // Cancel
    EXPECT_EQ(ui.beeps, std::vector<Sound>{Sound::Question});
  }
  {
    Programmer& p = start();
    ui.answer(Answer::Ok);
    EXPECT_EQ(loadWithArea(big, {}), 0);
    EXPECT_EQ(view.length(), 65536u);
    EXPECT_EQ(p.currentPart.codeSize, 65536u);
    const auto expected = pattern(70000, 5);
    // expected is longer than the view. The comparison runs over the view's 65536 bytes, which
    // must be the beginning of the file.
    EXPECT_TRUE(std::equal(view.bytes().begin(), view.bytes().end(), expected.begin()));
  }
  {  // at the IAP address the limit counts from there
    Programmer& p = start();
    ui.answer(Answer::Ok);
    // 0xF000 + 0x2000 = 0x11000 passes the limit by 0x1000, although the file alone would fit.
    // Half of it is loaded and the buffer ends exactly at 0x10000.
    EXPECT_EQ(loadWithArea(writeFile(dir / "iap.bin", pattern(0x2000, 1)), {true, 0xF000}), 0);
    EXPECT_EQ(p.currentPart.codeSize, 0x10000u);
  }
}

TEST_F(ProgrammerTest, AnIapAddressAtOrAboveTheLimitIsRefused) {
  Programmer& p = start();
  auto file = writeFile(dir / "a.bin", pattern(16, 1));
  // 0x10000 is the first address past the part. 0xFFFFFFF0 plus the 16 bytes of the file wraps to
  // 0 in 32 bits, so a check of the end address alone would let it through; the start address has
  // to be compared.
  for (uint32_t address : {0x10000u, 0xFFFFFFF0u}) {
    ui.boxes.clear();
    EXPECT_EQ(loadWithArea(file, {true, address}), 1);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_NE(ui.boxes[0].box.text.find("outside the code area"), std::string::npos);
    EXPECT_EQ(ui.boxes[0].box.caption, "Error !");
    EXPECT_EQ(view.length(), 0u);
    // The refused address is not stored either, so a later load does not start from it.
    EXPECT_EQ(p.loadAddress, 0u);
  }
}

// Nothing of the file lies in the part: a warning says where its data lies,
// even when truncation would be answered with OK, and nothing changes.
TEST_F(ProgrammerTest, AFileWhoseDataLiesOutsideThePartIsNotLoaded) {
  Programmer& p = start();
  ASSERT_EQ(p.loadFile(writeFile(dir / "old.bin", pattern(16, 1)).string(), false), 0);
  const std::string elf = std::string(TOLVAR_FIXTURES) + "/elf/blink_10000000.elf";
  ui.answer(Answer::Ok);
  EXPECT_EQ(p.loadFile(elf, false), 4);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].box.text, elf +
                                      ": none of its data lies in the part's code area (0x00000000 to 0x0000FFFF); "
                                      "its data lies at 0x10000000 to 0x1000049B.\n\nNothing was loaded.");
  EXPECT_EQ(ui.boxes[0].box.caption, "Warning !");
  EXPECT_EQ(ui.boxes[0].box.icon, Icon::Warning);
  EXPECT_EQ(view.bytes(), pattern(16, 1));
  // At an IAP address the code area is what lies above it.
  ui.boxes.clear();
  // Creates an empty file just to obtain the path. The streams below fill it, and each truncates
  // what was there before.
  const auto hex = writeFile(dir / "iap.hex", std::vector<uint8_t>{});
  std::ofstream(hex, std::ios::binary) << ":0100000011EE\n:00000001FF\n";
  // Data at file address 0 lands at 0xFFFF, the last byte of the part, and the buffer grows to the
  // full 0x10000.
  EXPECT_EQ(loadWithArea(hex, {false, 0xFFFF}), 0);  // one byte, the last of the area
  EXPECT_EQ(view.length(), 0x10000u);
  // The same byte one address higher would land at 0x10000, outside the part. The message counts
  // in file addresses, where the area has shrunk to the single address 0.
  std::ofstream(hex, std::ios::binary) << ":0100010011ED\n:00000001FF\n";
  EXPECT_EQ(loadWithArea(hex, {false, 0xFFFF}), 4);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_NE(ui.boxes[0].box.text.find("(file addresses 0x00000000 to 0x00000000, placed at 0x0000FFFF); its data "
                                      "lies at 0x00000001 to 0x00000001."),
            std::string::npos)
      << ui.boxes[0].box.text;
}

TEST_F(ProgrammerTest, LoaderAnswersForFilesItCannotOrNeedNotLoad) {
  Programmer& p = start();
  auto base = writeFile(dir / "base.bin", pattern(32, 1));
  ASSERT_EQ(p.loadFile(base.string(), false), 0);
  // The missing file is refused before the area dialog opens although the dialog was requested, as
  // the presets count below shows.
  EXPECT_EQ(p.loadFile((dir / "missing.bin").string(), true), 1);
  EXPECT_EQ(p.loadFile(dir.string(), false), 1);  // a folder
  // An empty file is not an error: the answer is 0, the dialog stays closed and the buffer keeps
  // its 32 bytes.
  EXPECT_EQ(p.loadFile(writeFile(dir / "empty.bin", {}).string(), true), 0);
  window.areas.push_back(std::nullopt);  // area dialog cancelled
  EXPECT_EQ(p.loadFile(base.string(), true), 1);
  // A project file is refused while nobody reads them, whatever its case.
  EXPECT_EQ(p.loadFile(writeFile(dir / "p.ZPF", pattern(8, 1)).string(), false), 1);
  EXPECT_EQ(view.length(), 32u);
  EXPECT_EQ(window.presets.size(), 1u);  // only the cancelled one asked
  EXPECT_TRUE(ui.boxes.empty());

  std::string seenPath;
  size_t seenBytes = 0;
  // Once this hook is set, a .zpf file goes to it with its path and raw bytes. The span is read
  // during the call and not kept.
  p.projectLoader = [&](const std::string& path, std::span<const uint8_t> bytes) {
    seenPath = path;
    seenBytes = bytes.size();
    return 0;
  };
  const auto project = writeFile(dir / "p.Zpf", pattern(40, 1));
  EXPECT_EQ(p.loadFile(project.string(), true), 0);
  EXPECT_EQ(seenPath, project.string());
  EXPECT_EQ(seenBytes, 40u);
}

TEST_F(ProgrammerTest, HexFilesConvertByTheirExtensionIgnoringCase) {
  Programmer& p = start();
  // Extended linear address 0x0800 places the data at offset 0; lower-case digits.
  const std::string hex =
      ":020000040800F2\n"
      ":04001000deadbeefb4\n"
      ":00000001FF\n";
  auto file = writeText(dir / "code.HEX", hex);
  EXPECT_EQ(p.loadFile(file.string(), false), 0);
  // The record starts at offset 0x10, so sixteen filler bytes of 0xFF come before the four data
  // bytes, 0x14 in total.
  std::vector<uint8_t> expected(0x14, 0xFF);
  expected[0x10] = 0xDE;
  expected[0x11] = 0xAD;
  expected[0x12] = 0xBE;
  expected[0x13] = 0xEF;
  EXPECT_EQ(view.bytes(), expected);
  // The same text as a raw binary is taken byte for byte.
  start();
  // The restart has destroyed the programmer behind p, so the member is used. With the .txt
  // extension the text is not converted, and the length is that of the text itself.
  EXPECT_EQ(programmer->loadFile(writeText(dir / "code.txt", hex).string(), false), 0);
  EXPECT_EQ(view.length(), hex.size());
}

TEST_F(ProgrammerTest, ABrokenHexFileIsNamedWithItsLineAndTheUserChoosesWhatHappens) {
  Programmer& p = start();
  ASSERT_EQ(p.loadFile(writeFile(dir / "a.bin", pattern(8, 4)).string(), false), 0);
  // Line 3 has a bad checksum; the record after it never arrives.
  const std::string broken =
      ":0400000001020304F2\n"
      ":04000400050607" "08DE\n"
      ":04000800090A0B0CFF\n"
      ":04000C000D0E0F10BE\n"
      ":00000001FF\n";
  auto file = writeText(dir / "cut.hex", broken);
  // The message has to begin with the path and the line number. The box may add more after it,
  // while brokenFileDecision receives exactly this text.
  const std::string problem = file.string() + ", line 3: bad checksum";

  ui.answer(Answer::Cancel);
  // Declining returns 3, and the bytes and the project's file name remain those of a.bin.
  EXPECT_EQ(loadWithArea(file, {}), 3);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].box.text.rfind(problem, 0), 0u) << ui.boxes[0].box.text;
  EXPECT_EQ(ui.boxes[0].box.caption, "Warning !");
  EXPECT_EQ(ui.boxes[0].box.buttons, Buttons::OkCancel);
  EXPECT_EQ(ui.boxes[0].box.defaultButton, 1);  // Cancel
  EXPECT_EQ(view.bytes(), pattern(8, 4));       // nothing changed
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.project.codeFileName.data())), "a.bin");

  ui.answer(Answer::Ok);
  EXPECT_EQ(loadWithArea(file, {}), 0);
  EXPECT_EQ(view.bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

  // The command line decides without a box and sees the same text.
  std::string seen;
  // This hook takes the place of the message box. Returning false has the same effect as Cancel,
  // so the result is again 3.
  p.brokenFileDecision = [&](const std::string& text) {
    seen = text;
    return false;
  };
  ui.boxes.clear();
  EXPECT_EQ(loadWithArea(file, {}), 3);
  EXPECT_EQ(seen, problem);
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(ProgrammerTest, AJoinedBootloaderAndApplicationLoadsBothParts) {
  // The bootloader's start address stands between the two parts.
  Programmer& p = start();
  const std::string file = std::string(TOLVAR_FIXTURES) + "/intel_hex/joined_bootloader_app.hex";
  ASSERT_EQ(loadWithArea(file, {}), 0);
  EXPECT_TRUE(ui.boxes.empty());
  const auto bytes = view.bytes();
  // 0x40 bytes at address 0 and 0x80 bytes at 0x1000 make a buffer of 0x1080 = 4224 bytes. The
  // start address record between them must not end the reading.
  ASSERT_EQ(bytes.size(), 0x1080u);
  for (size_t i = 0; i < 0x40; ++i) EXPECT_EQ(bytes[i], uint8_t(i * 3 + 1)) << i;
  // ASSERT stops at the first wrong filler byte; EXPECT could report up to 4032 failures here.
  for (size_t i = 0x40; i < 0x1000; ++i) ASSERT_EQ(bytes[i], 0xFF) << i;
  for (size_t i = 0; i < 0x80; ++i) EXPECT_EQ(bytes[0x1000 + i], uint8_t(0xA0 + i * 5)) << i;
  EXPECT_EQ(p.panes[kIdPaneSize], "Size = 4224 Bytes");
}

TEST_F(ProgrammerTest, AHexFileWithoutDataKeepsTheBuffer) {
  Programmer& p = start();
  ASSERT_EQ(p.loadFile(writeFile(dir / "a.bin", pattern(64, 4)).string(), false), 0);
  // A file with just an end record answers 0 and leaves the buffer alone, unlike one whose data
  // lies outside the part, which answers 4.
  EXPECT_EQ(p.loadFile(writeText(dir / "empty.hex", ":00000001FF\n").string(), false), 0);
  EXPECT_EQ(view.bytes(), pattern(64, 4));
}

TEST_F(ProgrammerTest, EditingInTheViewRefreshesSizeAndChecksum) {
  Programmer& p = start();
  // Sixteen zero bytes sum to 0, so the checksum after the edit is the edited byte alone.
  ASSERT_EQ(p.loadFile(writeFile(dir / "a.bin", std::vector<uint8_t>(16, 0x00)).string(), false), 0);
  EXPECT_EQ(p.panes[kIdPaneChecksum], "Checksum = 0x0000");
  view.setCaret(3, hexedit::Column::Hex);
  // The first digit sets the high half and the second the low half, in either letter case. The
  // programmer is not called here: the size, checksum and panes follow from the edit of the view.
  ASSERT_TRUE(view.typeHexDigit('A'));
  ASSERT_TRUE(view.typeHexDigit('b'));
  EXPECT_EQ(p.currentPart.codeChecksum, 0xAB);
  EXPECT_EQ(p.panes[kIdPaneChecksum], "Checksum = 0x00AB");
  // Offset 16 is one past the last byte. Typing there appends, so the size becomes 17.
  view.setCaret(16, hexedit::Column::Char);
  ASSERT_TRUE(view.typeChar(0x01));
  EXPECT_EQ(p.currentPart.codeSize, 17u);
  EXPECT_EQ(p.panes[kIdPaneSize], "Size = 17 Bytes");
  EXPECT_GT(window.refreshes, 0);
}

TEST_F(ProgrammerTest, LoadFileRemembersThePathAndOffersTheFilters) {
  Programmer& p = start();
  auto file = writeFile(dir / "a.bin", pattern(10, 1));
  // Stored after start(), so it must be read when the dialog opens, not at start-up.
  settings->setString("Settings", "LoadPath", "/old/place.bin");
  ui.answerFile(std::nullopt);
  p.onLoadFile();  // cancelled: nothing changes
  // A cancelled dialog leaves the path empty, which also means that there is nothing to reload.
  EXPECT_EQ(p.codeFilePath, "");
  ui.answerFile(file.string());
  p.onLoadFile();
  ASSERT_EQ(ui.fileDialogs.size(), 2u);
  EXPECT_EQ(ui.fileDialogs[0].initialPath, "/old/place.bin");
  ASSERT_EQ(ui.fileDialogs[0].filters.size(), 7u);
  EXPECT_EQ(ui.fileDialogs[0].filters[0].first, "Support Format(*.bin;*.hex;*.zpf)");
  // The S-record and ELF readers have their names offered too.
  EXPECT_EQ(ui.fileDialogs[0].filters[4].second, "*.s19;*.s28;*.s37;*.srec");
  EXPECT_EQ(ui.fileDialogs[0].filters[5].second, "*.elf;*.axf");
  EXPECT_EQ(ui.fileDialogs[0].filters[6].second, "*.*");
  EXPECT_EQ(settings->getString("Settings", "LoadPath"), file.string());
  EXPECT_EQ(p.codeFilePath, file.string());
  EXPECT_EQ(view.length(), 10u);
  // The path is kept even when the loader refused the file.
  window.areas.push_back(std::nullopt);
  // gone.bin does not exist, so the loader refuses it, yet the user's choice replaces the earlier
  // path.
  ui.answerFile((dir / "gone.bin").string());
  p.onLoadFile();
  EXPECT_EQ(p.codeFilePath, (dir / "gone.bin").string());
}

TEST_F(ProgrammerTest, AutoReloadOverlaysTheChosenFileOnActivation) {
  Programmer& p = start();
  p.autoReload = true;
  p.onActivate();  // no file chosen yet: nothing changes
  EXPECT_EQ(view.length(), 0u);
  auto file = writeFile(dir / "a.bin", pattern(100, 1));
  ui.answerFile(file.string());
  p.onLoadFile();
  // The rewritten file has 50 bytes where the buffer holds 100. The reload writes over the front
  // and clears nothing.
  writeFile(file, pattern(50, 9));  // rebuilt, shorter
  p.onActivate();
  auto expected = pattern(100, 1);
  const auto rebuilt = pattern(50, 9);
  // Expected are 50 new bytes followed by the old bytes 50 to 99, with the length still 100.
  std::copy(rebuilt.begin(), rebuilt.end(), expected.begin());
  EXPECT_EQ(view.bytes(), expected);
  p.autoReload = false;
  writeFile(file, pattern(50, 20));
  p.onActivate();
  EXPECT_EQ(view.bytes(), expected);
}

TEST_F(ProgrammerTest, CommandLineFileLoadsAtStartUpWhenItExists) {
  auto file = writeFile(dir / "my code.bin", pattern(64, 1));
  start({"ZR32K1B", file.string(), false});
  EXPECT_EQ(view.bytes(), pattern(64, 1));
  EXPECT_TRUE(window.presets.empty());  // no area dialog
  // As after Load File: the path pane shows it and "Auto Reload Code" follows it.
  EXPECT_EQ(programmer->codeFilePath, file.string());
  EXPECT_EQ(programmer->panes[kIdPanePath], file.string());
  writeFile(file, pattern(64, 7));
  programmer->autoReload = true;
  programmer->onActivate();
  EXPECT_EQ(view.bytes(), pattern(64, 7));
  // "my" is no file, though "my code.bin" exists. The start goes on with an empty buffer and in
  // the normal mode.
  start({"ZR32K1B", (dir / "my").string(), false});
  EXPECT_EQ(view.length(), 0u);
  EXPECT_EQ(programmer->loaderMode, 0);
  // A single argument: loader mode, no part taken from the command line.
  start({"", "", true});
  // Without a part name the list stays free and Load File is the default button, as in a start
  // without arguments.
  EXPECT_EQ(programmer->loaderMode, 1);
  EXPECT_TRUE(programmer->partList.enabled);
  EXPECT_EQ(programmer->defaultButton, kIdLoadFile);
}

// The IDE under Wine starts the programmer with "$D #H", so the code file
// arrives as a Windows path: it is mapped through the prefix that holds the
// programmer's folder, loads, and "Auto Reload Code" follows it; a path
// that maps to no file is said in the path pane with both of its forms.
TEST_F(ProgrammerTest, AWindowsPathFromTheToolsMenuMapsThroughTheProgrammersPrefix) {
  if (systemUsesWindowsPaths()) {
    // The IDE's paths are the system's own: the line stays as it is.
    CommandLine line{"ZR32K1B", "C:\\proj\\blinky.bin", false};
    mapCommandLineFile(&line, dir);
    EXPECT_EQ(line.codeFile, "C:\\proj\\blinky.bin");
    EXPECT_EQ(line.codeFileAsGiven, "");
    return;
  }
  const fs::path prefix = dir / "wine";
  const fs::path folder = prefix / "drive_c" / "Keil_v5" / "ARM" / "zentrio" / "M0Plus_Brisa";
  // Lays out a small Wine prefix: drive_c holds the files, and dosdevices has one link per drive
  // letter.
  fs::create_directories(folder);
  fs::create_directories(prefix / "dosdevices");
  // The target is relative to the folder of the link, so c: leads to drive_c beside dosdevices.
  fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
  // z: leads to the root of the file system, so a file outside the prefix can be reached by a
  // Windows path too.
  fs::create_symlink("/", prefix / "dosdevices" / "z:");
  fs::create_directories(prefix / "drive_c" / "proj");
  const fs::path inPrefix = writeFile(prefix / "drive_c" / "proj" / "blinky.bin", pattern(64, 1));
  fs::create_directories(dir / "outside");
  const fs::path outside = writeFile(dir / "outside" / "z.bin", pattern(32, 5));
  // Links are resolved first because the temporary folder may itself lie behind one, and the
  // loaded path is compared in its resolved form.
  std::string zPath = "Z:" + fs::weakly_canonical(outside).string();
  std::replace(zPath.begin(), zPath.end(), '/', '\\');
  const std::string prefixText = fs::weakly_canonical(prefix).string();
  struct Case {
    std::string given;
    // Decides which prefix is used for the mapping. The last case puts it outside the prefix, so a
    // C: path that loads in the first case cannot be mapped.
    fs::path programFolder;
    fs::path loads;          // empty: nothing loads
    std::string pane;        // the path pane when nothing loads
  } cases[] = {
      {"C:\\proj\\blinky.bin", folder, inPrefix, ""},
      {"c:\\PROJ\\Blinky.BIN", folder, inPrefix, ""},
      {zPath, folder, outside, ""},
      {inPrefix.string(), folder, inPrefix, ""},
      {"C:\\proj\\missing.bin", folder, {},
       "Can't find C:\\proj\\missing.bin (here " + prefixText + "/drive_c/proj/missing.bin)"},
      {"D:\\proj\\blinky.bin", folder, {},
       "Can't find D:\\proj\\blinky.bin (here " + prefixText + "/dosdevices/d:/proj/blinky.bin): the Wine prefix has "
           "no drive D:"},
      {"C:\\proj\\blinky.bin", dir / "outside", {},
       "Can't find C:\\proj\\blinky.bin: no Wine prefix holds this program's folder " + (dir / "outside").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    CommandLine line;
    ASSERT_FALSE(parseCommandLine({"ZR32K1B", c.given}, &line));
    // Has to come before start(), which loads the file named in the line.
    mapCommandLineFile(&line, c.programFolder);
    Programmer& p = start(line);
    // A path that does not load leaves codeFilePath empty, so the message in the path pane is not
    // mistaken for a file to reload.
    if (c.loads.empty()) {
      EXPECT_EQ(view.length(), 0u);
      EXPECT_EQ(p.panes[kIdPanePath], c.pane);
      EXPECT_EQ(p.codeFilePath, "");
      EXPECT_FALSE(p.commandLineFileLoaded);
      continue;
    }
    const fs::path real = fs::weakly_canonical(c.loads);
    EXPECT_EQ(view.bytes(), c.loads == inPrefix ? pattern(64, 1) : pattern(32, 5));
    EXPECT_EQ(p.panes[kIdPanePath], real.string());
    EXPECT_EQ(p.codeFilePath, real.string());
    EXPECT_TRUE(p.commandLineFileLoaded);
    // "Auto Reload Code" reads the mapped file again.
    writeFile(c.loads, pattern(16, 9));
    p.autoReload = true;
    p.onActivate();
    // The reload overlays 16 bytes and keeps the rest of the earlier content, so just the front is
    // compared.
    EXPECT_EQ(std::vector<uint8_t>(view.bytes().begin(), view.bytes().begin() + 16), pattern(16, 9));
    // Several cases load the same file, so its first content is put back for the next one.
    writeFile(c.loads, c.loads == inPrefix ? pattern(64, 1) : pattern(32, 5));
  }
}

// ---- Window events and settings

TEST_F(ProgrammerTest, ClosingWritesBodyIdAndOptionBytes) {
  Programmer& p = start();
  int closings = 0;
  // The hook refers to a local variable, while the programmer lives until the fixture is torn
  // down. It must not be called after the test body has ended. The same holds for the other hooks
  // set in these tests.
  p.onClosing = [&] { ++closings; };
  p.onPartSelected(3);
  p.onOptionClicked(0, true);
  // Changed after the last click, so closing must read the boxes and the counter back itself. The
  // saved bytes 01 00 F0 show that it does.
  p.iwdgText = "1";
  p.onExit();
  EXPECT_EQ(settings->getInt("Settings", "BodyID"), 59);
  EXPECT_EQ(settings->getBinary("Settings", "pOR"),
            (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0xF0, 0xFF}));
  EXPECT_EQ(closings, 1);
  // The close box takes the same path.
  p.onPartSelected(1);
  // The part change before this has reset the options, and closing writes the index 44 and eight
  // option bytes again.
  p.onCloseRequest();
  EXPECT_EQ(settings->getInt("Settings", "BodyID"), 44);
  EXPECT_EQ(settings->getBinary("Settings", "pOR")->size(), 8u);
}

TEST_F(ProgrammerTest, SystemCommandsAndButtonHooks) {
  Programmer& p = start();
  std::vector<int> modes;
  p.updateCheck = [&](int mode) { modes.push_back(mode); };
  settings->setInt("Settings", "CheckVersion", 0);
  // The command hands 0 to the update hook and changes the stored setting from 0 to 1.
  p.onSystemCommand(kCmdCheckUpdate | 0x3);  // low bits are ignored
  EXPECT_EQ(modes, std::vector<int>{0});
  EXPECT_EQ(settings->getInt("Settings", "CheckVersion"), 1);
  p.onSystemCommand(kCmdAbout);
  EXPECT_EQ(window.abouts, 1);
  p.onSystemCommand(0xF060);  // anything else: default handling
  EXPECT_EQ(window.abouts, 1);

  std::vector<int> clicked;
  p.buttonHandlers[kIdUpdateTarget] = [&] { clicked.push_back(kIdUpdateTarget); };
  p.buttonHandlers[kIdSaveZpf] = [&] { clicked.push_back(kIdSaveZpf); };
  p.onButton(kIdUpdateTarget);
  // A button without a handler does nothing when clicked. It still counts as enabled until
  // setEnabled() says otherwise, as the checks below show.
  p.onButton(kIdUpdateProgrammer);  // empty entry: nothing
  p.onButton(kIdSaveZpf);
  EXPECT_EQ(clicked, (std::vector<int>{kIdUpdateTarget, kIdSaveZpf}));
  EXPECT_TRUE(p.isEnabled(kIdUpdateProgrammer));
  p.setEnabled(kIdUpdateProgrammer, false);
  EXPECT_FALSE(p.isEnabled(kIdUpdateProgrammer));
}

TEST(CommandLine, ArgumentsArriveSplitAndTheFileIsTheRestJoined) {
  struct Case {
    std::vector<std::string> args;
    CommandLine expected;
    bool tooLong;
  };
  // The longest accepted path has 259 characters; 260 is an error. A part name that is too long is
  // no error but is cut to 259. Arguments after the first are joined with one space, so an
  // unquoted path with a space is put together again.
  const std::string longPath(260, 'a');
  const std::vector<Case> cases = {
      {{}, {}, false},
      {{"anything at all"}, {"", "", true}, false},                     // exactly one: loader mode
      {{"ZR32K1A", "/home/user/my"}, {"ZR32K1A", "/home/user/my", false}, false},
      {{"ZR32K1A", "/home/user/my", "code.hex"}, {"ZR32K1A", "/home/user/my code.hex", false}, false},
      {{"ZR32K1A", "/home/user/my code.hex"}, {"ZR32K1A", "/home/user/my code.hex", false}, false},  // quoted: one argument
      {{"ZR32K1A", std::string(259, 'b')}, {"ZR32K1A", std::string(259, 'b'), false}, false},
      {{"ZR32K1A", longPath}, {}, true},
      {{std::string(300, 'P'), "f"}, {std::string(259, 'P'), "f", false}, false},
  };
  for (const Case& c : cases) {
    CommandLine got;
    auto error = parseCommandLine(c.args, &got);
    EXPECT_EQ(error.has_value(), c.tooLong);
    if (c.tooLong) {
      EXPECT_EQ(*error, "The path of the file is too long !");
      // On an error the parsed line is not examined, so nothing is promised about its content.
      continue;
    }
    EXPECT_EQ(got.partName, c.expected.partName);
    EXPECT_EQ(got.codeFile, c.expected.codeFile);
    EXPECT_EQ(got.loaderMode, c.expected.loaderMode);
  }
}

TEST(CommandLine, HelpAndVersionAloneAnswerEveryOtherLineStarts) {
  for (const char* help : {"--help", "-h"}) {
    auto text = commandLineAnswer({help});
    ASSERT_TRUE(text) << help;
    // Checks just the first line, so the rest of the help text can change freely.
    EXPECT_EQ(text->rfind("Usage: Tolvar_Programmer [PART FILE]\n", 0), 0u);
  }
  auto version = commandLineAnswer({"--version"});
  ASSERT_TRUE(version);
  // The expected number comes from the program's own resources, so a new release does not need a
  // change here. Without a version entry it falls back to a default Version.
  const Version own = tableVersion(ownResources()).value_or(Version{});
  EXPECT_EQ(*version, format("Tolvar_Programmer %u.%u.%u.%u\n", unsigned(own.part[0]), unsigned(own.part[1]),
                             unsigned(own.part[2]), unsigned(own.part[3])));
  // Any other single argument is the loader-state start; with a file it is a part name.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--helpme"}, {"-H"}, {"update"}, {"--help", "x.hex"}, {"--version", "x.hex"}, {}})
    EXPECT_FALSE(commandLineAnswer(args)) << (args.empty() ? "" : args[0]);
}

}  // namespace
}  // namespace tolvar::programmer
