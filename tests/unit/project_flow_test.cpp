/*
 * Drives the saving and loading of .zpf projects through a Programmer whose dialogs, message
 * boxes, clock and request form are scripted. The fixture writes a small code file to a temporary
 * folder, loads it, clicks the save button and reads the stored bytes back. The tests then compare
 * those bytes, the window's state, the boxes and the form on offer. A second fixture saves one
 * good project, patches copies of it and loads them to see which are refused. Answers must be
 * queued before the click or load that asks for them, and recorded boxes pile up until a test
 * clears them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "hexedit/model/hex_model.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "platform/shell.h"
#include "platform/ui.h"
#include "programmer/project/project_flow.h"
#include "programmer/project/project_save.h"
#include "programmer/shell/code_buffer.h"
#include "programmer/shell/programmer.h"

namespace tolvar::programmer {
namespace {

// Keeps the low 16 bits, because the trailer stores its checksum in two bytes: a sum of 0x12345
// becomes 0x2345.
uint16_t sum16(std::span<const uint8_t> b) { return uint16_t(checksum(b)); }

namespace fs = std::filesystem;

// A file that can't be opened gives an empty vector and no error, so a wrong path shows up in the
// checks that follow.
std::vector<uint8_t> readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void writeAll(const fs::path& p, const std::vector<uint8_t>& b) {
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the next one reads it. An existing file is replaced.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The window side of the offer: scripted answers, and the forms it was shown.
struct ScriptedForms : RequestFormView {
  // No value means the user cancelled. A value with empty strings is an accepted form with blank
  // fields.
  std::optional<RequestTexts> answer;
  std::vector<std::string> shown;
  // Counts cancelled questions too, so a test can tell "asked and declined" from "not asked".
  int asked = 0;
  std::optional<RequestTexts> askRequestTexts() override {
    ++asked;
    return answer;
  }
  void showForm(Programmer&, const std::string& formText) override { shown.push_back(formText); }
};

class ProjectFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pins local time to UTC, so that the save time can be compared with fixed numbers on every
    // machine.
    setenv("TZ", "UTC", 1);
    tzset();
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    dir = fs::temp_directory_path() /
          ("tolvar-flow-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    settings = std::make_unique<Settings>(dir / "Tolvar_Programmer.ini");
    p = std::make_unique<Programmer>(ui, *settings, view);
    p->initialize({});
    attachProjectFiles(*p, clock, &forms);
    clock.advance(250);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Selects by the visible name, so tests don't depend on list positions. A name that isn't in the
  // list selects nothing, and the part stays as it was.
  void selectPart(const std::string& name) {
    for (size_t i = 0; i < p->partList.entries.size(); ++i)
      if (p->partList.entries[i].text == name) p->onPartSelected(int(i));
  }
  // Loads a code file placed at 0x10, so the image starts with 0xFF fill.
  std::vector<uint8_t> loadCode(const std::string& name) {
    std::vector<uint8_t> code(40);
    // The values run from 3 to 198 without wrapping, so no code byte can be mistaken for the 0xFF
    // fill. With 16 fill bytes and 40 code bytes the image has 56 bytes.
    for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t(i * 5 + 3);
    writeAll(dir / name, code);
    p->loadAddress = 0x10;
    EXPECT_EQ(p->loadFile((dir / name).string(), false), 0);
    std::vector<uint8_t> image(0x10 + code.size(), 0xFF);
    std::copy(code.begin(), code.end(), image.begin() + 0x10);
    return image;
  }
  // Returns the chosen path whether or not the write succeeded. The offer of a form follows a
  // successful save and takes forms.answer, which counts as cancelled until a test sets it.
  std::string save(const std::string& name) {
    std::string path = (dir / name).string();
    ui.answerFile(path);
    p->onButton(kIdSaveZpf);
    return path;
  }

  fs::path dir;
  ScriptedUi ui;
  std::unique_ptr<Settings> settings;
  hexedit::HexEditModel view;
  VirtualClock clock;
  ScriptedForms forms;
  // Declared last so that it is destroyed first, while the ui, settings, view, clock and forms it
  // was given still exist.
  std::unique_ptr<Programmer> p;
};

TEST_F(ProjectFlowTest, SaveThenLoadRestoresCodePartAndOptions) {
  selectPart("ZR32K1C");
  auto image = loadCode("Früh.bin");
  p->onOptionClicked(1, true);  // IWDGMODE active: bit 0x10 of byte 7 clear
  // Set straight in the record, with a value that stands out, to follow the field through the
  // save, the load and the next save.
  p->project.spareByte1 = 0x42;
  forms.answer = RequestFormView::RequestTexts{"To Co", "From Co", "P-1"};
  std::string path = save("job.zpf");

  // The dialog, the remembered path and the stored bytes.
  ASSERT_EQ(ui.fileDialogs.size(), 1u);
  const FileDialog& d = ui.fileDialogs[0];
  EXPECT_EQ(d.initialPath, executablePath().string());
  EXPECT_EQ(d.filters, (std::vector<std::pair<std::string, std::string>>{{"Zentrio Project Format(*.zpf)", "*.zpf"},
                                                                          {"All Format(*.*)", "*.*"}}));
  EXPECT_EQ(d.defaultExtension, "zpf");
  EXPECT_TRUE(d.confirmOverwrite);
  EXPECT_EQ(settings->getString("Settings", "ZpfSavePath"), path);
  auto file = readAll(path);
  ASSERT_GT(file.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), file.begin()));
  // That is 56 + 8 + 176 + 57 = 297 bytes. A name stored as UTF-8 would take 9 bytes and make it
  // 298.
  EXPECT_EQ(file.size(), image.size() + 8 + 176 + 57);  // "Früh.bin" is 8 bytes in the ANSI code page
  // The index is stored high byte first, so the + 1 picks the low byte, which holds all of 58.
  EXPECT_EQ(file[image.size() + 17 + 8 + 12 + 1], 58);  // part index
  EXPECT_EQ(p->project.saveTime, (std::array<uint8_t, 6>{24, 5, 8, 6, 7, 9}));

  // The offer built the form from the stored file.
  ASSERT_EQ(forms.shown.size(), 1u);
  // Refers into the shown vector, which can reallocate when the second save adds a form, so it
  // must not be read after that.
  const std::string& form = forms.shown[0];
  EXPECT_NE(form.find(" To      : To Co "), std::string::npos);
  EXPECT_NE(form.find("ZPF File Name   job.zpf "), std::string::npos);
  EXPECT_NE(form.find("MCU Body        ZR32K1C "), std::string::npos);
  EXPECT_NE(form.find("2024/05/08 06:07:09"), std::string::npos);
  EXPECT_NE(form.find("IWDGMODE : V"), std::string::npos);
  EXPECT_EQ(p->requestTo, "To Co");

  // Another part empties everything; loading the project brings it back.
  const auto savedOptions = p->currentPart.optionBytes;
  selectPart("ZR32K1A");
  // Without a buffer the call returns the number of bytes the view holds: 0 here, 56 once code is
  // loaded.
  EXPECT_EQ(view.send(kHexGetData, 0, 0), 0);
  EXPECT_EQ(p->loadFile(path, false), 0);
  EXPECT_EQ(p->partList.entries[size_t(p->partList.selected)].text, "ZR32K1C");
  EXPECT_EQ(p->currentPart.partIndex, 58);
  EXPECT_EQ(p->currentPart.optionBytes, savedOptions);
  EXPECT_TRUE(p->options[1].checked);
  EXPECT_EQ(p->currentPart.defaultsFlag, 0);
  EXPECT_EQ(p->codeBytes(), image);
  EXPECT_EQ(p->currentPart.codeSize, image.size());
  EXPECT_EQ(p->panes[kIdPanePath], path);
  EXPECT_EQ(p->project.codeFileNameUtf8(), "Früh.bin");
  EXPECT_EQ(p->project.spareByte1, 0x42);
  EXPECT_TRUE(ui.boxes.empty());

  // The loaded fields travel into the next save.
  std::string second = save("again.zpf");
  // Parses the second file with a fresh record, so the checks see what was written and not what
  // the window still remembers.
  ProjectFile reread;
  ASSERT_TRUE(reread.readTrailer(readAll(second)).usable());
  EXPECT_EQ(reread.codeFileNameUtf8(), "Früh.bin");
  EXPECT_EQ(reread.spareByte1, 0x42);
  EXPECT_EQ(reread.defaultsFlag, 0);
  EXPECT_EQ(ui.fileDialogs.back().initialPath, path);
}

TEST_F(ProjectFlowTest, EmptyBufferCancelAndFailedWrite) {
  p->onButton(kIdSaveZpf);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].box.text, "Code Buffer is empty !");
  EXPECT_EQ(ui.boxes[0].box.caption, "Tolvar3 Programmer");
  EXPECT_TRUE(ui.fileDialogs.empty());

  loadCode("a.bin");
  // No value stands for a cancelled dialog: no path is remembered and no form is offered.
  ui.answerFile(std::nullopt);
  p->onButton(kIdSaveZpf);
  EXPECT_FALSE(settings->getString("Settings", "ZpfSavePath"));
  EXPECT_EQ(forms.asked, 0);

  // The folder doesn't exist, so the file can't be created and the write fails after the dialog
  // has been accepted.
  std::string bad = (dir / "no-such-folder" / "x.zpf").string();
  ui.answerFile(bad);
  p->onButton(kIdSaveZpf);
  // One box from the empty buffer and one from the failed write, which also shows that the
  // cancelled dialog raised none.
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_NE(ui.boxes[1].box.text.find("could not be saved"), std::string::npos);
  EXPECT_EQ(ui.boxes[1].box.icon, Icon::Error);
  // The chosen path is remembered even though the write failed, while the form is not offered.
  EXPECT_EQ(settings->getString("Settings", "ZpfSavePath"), bad);
  EXPECT_EQ(forms.asked, 0);
}

TEST_F(ProjectFlowTest, CancelledOfferKeepsTheFileAndBuildsNothing) {
  loadCode("a.bin");
  forms.answer.reset();
  std::string path = save("kept.zpf");
  EXPECT_EQ(forms.asked, 1);
  EXPECT_TRUE(forms.shown.empty());
  EXPECT_EQ(checkProjectImage(readAll(path)), 24);
  // Empty fields give blank lines.
  forms.answer = RequestFormView::RequestTexts{};
  // The code is still in the buffer after the first save, so no new load is needed.
  save("blank.zpf");
  ASSERT_EQ(forms.shown.size(), 1u);
  EXPECT_NE(forms.shown[0].find(" To      : " + std::string(71, ' ')), std::string::npos);
}

// Files the loader refuses, each with its box; the window keeps or resets as noted.
class ProjectLoadRefusals : public ProjectFlowTest {
 protected:
  std::vector<uint8_t> base;
  void SetUp() override {
    ProjectFlowTest::SetUp();
    selectPart("ZR32K1B");
    loadCode("a.bin");
    // The base belongs to ZR32K1B and "a.bin", while the window is left on ZR32K1D and "d.bin".
    // Both images have 56 bytes with the same contents, so the selected part, not the code size,
    // tells whether a load took effect.
    base = readAll(save("base.zpf"));
    selectPart("ZR32K1D");
    loadCode("d.bin");
    ui.boxes.clear();
  }
  // Writes a 16-bit value high byte first. fromEnd is the distance of the high byte from the end
  // of the file, so it must be at least 2: 9 with 0x0301 puts 0x03 at size - 9 and 0x01 at size -
  // 8.
  static void patch(std::vector<uint8_t>& f, size_t fromEnd, uint16_t v) {
    f[f.size() - fromEnd] = uint8_t(v >> 8);
    f[f.size() - fromEnd + 1] = uint8_t(v);
  }
  // Run this after the other edits, or the sum is stale again. The last two bytes give the length
  // L to sum, and the checksum field must be zero while the sum is taken, since it lies within
  // those bytes.
  static void fixChecksum(std::vector<uint8_t>& f) {
    size_t L = size_t(f[f.size() - 2] << 8 | f[f.size() - 1]);
    patch(f, 4, 0);
    patch(f, 4, sum16(std::span(f).last(L)));
  }
  int load(const std::vector<uint8_t>& bytes, const std::string& name = "x.zpf") {
    writeAll(dir / name, bytes);
    return p->loadFile((dir / name).string(), false);
  }
  std::string selected() const { return p->partList.entries[size_t(p->partList.selected)].text; }
};

TEST_F(ProjectLoadRefusals, QuickTestFailureChangesNothing) {
  auto f = base;
  // The value 23 at this place is refused, while 22 is accepted in the last test.
  f[f.size() - 5] = 23;
  EXPECT_EQ(load(f), 1);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].box.text, "This file is incompatible format and unable to open !");
  EXPECT_EQ(ui.boxes[0].box.caption, "Error !");
  EXPECT_EQ(ui.boxes[0].box.icon, Icon::None);
  EXPECT_EQ(selected(), "ZR32K1D");
  EXPECT_EQ(p->currentPart.codeSize, 56u);
}

TEST_F(ProjectLoadRefusals, OlderVersionAsksAndNoKeepsThePart) {
  auto f = base;
  patch(f, 9, 0x0301);
  // With the checksum renewed, the version is the one thing that differs from the good file.
  fixChecksum(f);
  ui.answer(Answer::No);
  EXPECT_EQ(load(f), 1);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].box.text, "This file is old, opening possibly can have information losing, whether has to open ?");
  EXPECT_EQ(ui.boxes[0].box.caption, "Tolvar_Programmer");
  EXPECT_EQ(ui.boxes[0].box.icon, Icon::Question);
  EXPECT_EQ(ui.boxes[0].box.buttons, Buttons::YesNo);
  EXPECT_EQ(selected(), "ZR32K1D");
  EXPECT_EQ(p->currentPart.codeSize, 56u);  // the window is as it was
  EXPECT_EQ(view.send(kHexGetData, 0, 0), 56);

  ui.answer(Answer::Yes);
  EXPECT_EQ(load(f), 0);
  EXPECT_EQ(selected(), "ZR32K1B");
  EXPECT_EQ(p->currentPart.codeSize, 56u);
}

TEST_F(ProjectLoadRefusals, ParserRefusalsAndUnsupportedTargets) {
  // Newer version: the parser's box, then the window shows its part again.
  auto f = base;
  patch(f, 9, 0x0303);
  fixChecksum(f);
  EXPECT_EQ(load(f), 1);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].box.text,
            "This AP is not the newest edition, is unable to open the new edition the file, please contact zentrio !");
  EXPECT_EQ(ui.boxes[0].box.caption, "Tolvar_Programmer");
  EXPECT_EQ(ui.boxes[0].box.icon, Icon::Error);
  EXPECT_EQ(ui.boxes[0].box.buttons, Buttons::OkCancel);
  EXPECT_EQ(selected(), "ZR32K1D");

  // Part index 0xFFFF and a part without a definition: text 2006, nothing changes.
  const size_t partAt = 56 + 17 + 5 + 12;  // code, magic and name "a.bin", then 12 bytes
  for (uint16_t part : {uint16_t(0xFFFF), uint16_t(100)}) {
    ui.boxes.clear();
    // Each round starts again from a known buffer and the name "d.bin", whatever the refusal
    // before it left in the window.
    loadCode("d.bin");
    auto g = base;
    // Both bytes are replaced, high byte first: 100 is stored as 0x00 0x64.
    g[partAt] = uint8_t(part >> 8);
    g[partAt + 1] = uint8_t(part);
    fixChecksum(g);
    EXPECT_EQ(load(g), 1) << part;
    ASSERT_EQ(ui.boxes.size(), 1u) << part;
    EXPECT_EQ(ui.boxes[0].box.text, "The target is not supported!");
    EXPECT_EQ(ui.boxes[0].box.caption, "Error !");
    EXPECT_EQ(selected(), "ZR32K1D");
    EXPECT_EQ(p->currentPart.codeSize, 56u);
    // The record is the one before the load: the refused file's name does
    // not travel into the next save.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->project.codeFileName.data())), "d.bin") << part;
    // The text comparison above stops at the first zero byte, so the stored length is checked on
    // its own.
    EXPECT_EQ(p->project.codeFileNameLength, 5u) << part;
  }
}

TEST_F(ProjectLoadRefusals, RecordType22EmptyImageAndUpperCaseExtension) {
  auto f = base;
  f[f.size() - 5] = 22;
  fixChecksum(f);
  EXPECT_EQ(load(f, "TYPE22.ZPF"), 0);
  EXPECT_EQ(selected(), "ZR32K1B");
  EXPECT_EQ(p->currentPart.codeSize, 56u);

  // Only the trailer: nothing loads and no box is shown.
  selectPart("ZR32K1D");
  auto trailer = std::vector<uint8_t>(base.begin() + 56, base.end());
  // The size takes three bytes, at offsets 25 to 27 of the trailer, after 17 bytes of magic, the 5
  // of "a.bin" and 3 more.
  trailer[17 + 5 + 3] = 0;  // code size 0
  trailer[17 + 5 + 4] = trailer[17 + 5 + 5] = 0;
  fixChecksum(trailer);
  EXPECT_EQ(load(trailer), 1);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(selected(), "ZR32K1D");
}

}  // namespace
}  // namespace tolvar::programmer
