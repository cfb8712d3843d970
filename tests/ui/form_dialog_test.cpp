/*
 * Exercises the request form from end to end: the dialog that asks for its fields, the list dialog
 * that draws the form text, and the offer after a project save that leads through both. Scripted
 * answers replace the file dialogs and a recording shell notes what would be opened, so loading
 * and saving a picture run unattended. The form is a grid of 100 by 70 character cells, and pixel
 * positions are worked out from the cell size, which depends on the font found. Modal dialogs
 * block their caller, so a timer is armed before the action that opens one.
 */
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QtTest/QtTest>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "hexedit/model/hex_model.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/fonts.h"
#include "platform/qt/dialog_fonts.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "programmer/project/request_form.h"
#include "programmer/shell/programmer.h"
#include "programmer/ui/form_list_dialog.h"
#include "programmer/ui/form_render.h"
#include "programmer/ui/request_form_window.h"
#include "programmer/ui/request_info_dialog.h"
#include "tests/ui/screenshot.h"

namespace tolvar::programmer::qt {
namespace {

namespace fs = std::filesystem;

QApplication& app() {
  static int argc = 1;
  static char name[] = "form_dialog_test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: the test devices of QTest outlive the static destructors.
  static QApplication* a = new QApplication(argc, argv);
  static bool fonts = (::tolvar::qt::loadDialogFonts(), true);
  (void)fonts;
  return *a;
}

// Reads raw bytes, with no whitespace skipped or line ends changed. A file that cannot be opened
// gives an empty vector, which is why callers check the size before indexing.
std::vector<uint8_t> readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string fixture(const std::string& name) { return std::string(TOLVAR_FIXTURES) + "/project/" + name; }

std::string expectedForm() {
  auto b = readAll(fixture("blinky_k1b_form.txt"));
  return {b.begin(), b.end()};
}

// Notes the targets in order and launches nothing, so a test can tell what was opened and how
// often.
struct RecordingShell : Shell {
  std::vector<std::string> opened;
  void open(const std::string& target) override { opened.push_back(target); }
};

// The process id keeps parallel runs apart, and leftovers under the same name are removed first,
// so the folder starts empty.
fs::path tempFolder(const std::string& name) {
  auto dir = fs::temp_directory_path() / ("tolvar-formui-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Saves a widget's look for a person to check.
void screenshot(QWidget& w, const char* name) { ::tolvar::test::saveScreenshot(w, QString("%1.png").arg(name)); }

TEST(RequestInfoDialog, OkTakesTheFieldsAndANewDialogStartsEmpty) {
  app();
  {
    RequestInfoDialog d;
    d.show();
    QTest::keyClicks(d.as<QLineEdit>(kIdRequestTo), "Prog & Co");
    QTest::keyClicks(d.as<QLineEdit>(kIdRequestFrom), "Lab");
    QTest::keyClicks(d.as<QLineEdit>(kIdRequestPartNo), "P-7");
    screenshot(d, "tolvar_zpf_dialog");
    // Button 1 accepts and button 2 rejects; the members to, from and partNo are read after the
    // click.
    QTest::mouseClick(d.as<QPushButton>(1), Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.to, "Prog & Co");
    EXPECT_EQ(d.from, "Lab");
    EXPECT_EQ(d.partNo, "P-7");
  }
  // Built after the first dialog is destroyed, so text kept in shared state would show up here.
  RequestInfoDialog d;
  d.show();
  EXPECT_TRUE(d.as<QLineEdit>(kIdRequestTo)->text().isEmpty());
  QTest::keyClicks(d.as<QLineEdit>(kIdRequestTo), "x");
  QTest::mouseClick(d.as<QPushButton>(2), Qt::LeftButton);
  EXPECT_EQ(d.result(), QDialog::Rejected);
  // The typed "x" stays in the edit field: Cancel must not copy it to the member.
  EXPECT_EQ(d.to, "");
}

class FormDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    // Naming the folder after the running test keeps the tests of this fixture out of each other's
    // files.
    dir = tempFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { fs::remove_all(dir); }
  std::unique_ptr<FormListDialog> make(std::string text) {
    auto d = std::make_unique<FormListDialog>(
        ui, shell,
        [this](std::string& t, const std::string& path) {
          // Recorded before the path is judged, so failed loads count too.
          builds.push_back(path);
          if (path.ends_with("good.zpf")) t = "rebuilt form";
        },
        [](int id) -> std::optional<std::string> {
          if (id == 2) return "Exit";
          return std::nullopt;
        });
    d->formText = std::move(text);
    return d;
  }
  fs::path dir;
  ScriptedUi ui;
  RecordingShell shell;
  std::vector<std::string> builds;
};

TEST_F(FormDialogTest, ViewTakesTheFramesPlaceAndScrollsByLinesAndPages) {
  auto d = make(expectedForm());
  d->show();
  // Geometry, scroll ranges and grabbed images are settled only once the window is really on
  // screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
  FormView* v = d->formView();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->geometry(), d->dluRect(7, 7, 446, 262));
  EXPECT_FALSE(d->control(kIdFormFrame)->isVisible());
  EXPECT_EQ(d->as<QPushButton>(2)->text(), "Exit");
  EXPECT_EQ(d->as<QPushButton>(kIdFormLoad)->text(), "Load *.ZPF");
  EXPECT_EQ(d->windowTitle(), "ZPF Form List");
  EXPECT_EQ(v->text(), QString::fromStdString(expectedForm()));
  screenshot(*d, "tolvar_form_dialog");

  const int h = v->lineHeight();
  QScrollBar* bar = v->verticalScrollBar();
  // The range is the 70 lines less the part already visible, so the last position puts the bottom
  // line at the lower edge.
  EXPECT_EQ(bar->maximum(), 70 * h - v->viewport()->height());
  const QImage top = v->viewport()->grab().toImage();
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(bar->value(), h);
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  // One line from the step before plus a page of 30 lines makes 31. A tall viewport can leave less
  // than that to scroll, hence the cap at the maximum.
  EXPECT_EQ(bar->value(), std::min(31 * h, bar->maximum()));
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  const QImage bottom = v->viewport()->grab().toImage();
  EXPECT_NE(bottom, top);
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  // Back at the minimum the view must draw exactly what it drew first, so scrolling leaves no
  // stale pixels.
  EXPECT_EQ(v->viewport()->grab().toImage(), top);
  QScrollBar* hbar = v->horizontalScrollBar();
  EXPECT_EQ(hbar->singleStep(), v->charWidth());
  EXPECT_EQ(hbar->pageStep(), 30 * v->charWidth());

  // The off-screen image is white with black text and grid.
  const QImage& off = v->offscreen();
  // The image holds the whole form, however little of it the viewport shows.
  EXPECT_EQ(off.size(), QSize(100 * v->charWidth(), 70 * h));
  EXPECT_EQ(off.pixel(1, 1), qRgb(255, 255, 255));
  // Grid lines run through the middle of cells: yt is halfway down row 13 and xl is the middle of
  // column 12. With a cell of 8 by 16 that gives yt = 208 + 8 = 216 and xl = 104 - 4 = 100.
  const int yt = 13 * h + h / 2, xl = 13 * v->charWidth() - v->charWidth() / 2;
  // Five pixels below the horizontal line, so the black found here belongs to the vertical one.
  EXPECT_EQ(off.pixel(xl, yt + 5), qRgb(0, 0, 0));
}

TEST_F(FormDialogTest, LoadRebuildsOrKeepsTheForm) {
  auto d = make("first form");
  d->show();
  // The answer has to be queued before the click, because the file dialog is asked for during it.
  ui.answerFile((dir / "bad.zpf").string());
  QTest::mouseClick(d->as<QPushButton>(kIdFormLoad), Qt::LeftButton);
  EXPECT_EQ(d->formView()->text(), "first form");
  ASSERT_EQ(ui.fileDialogs.size(), 1u);
  EXPECT_TRUE(ui.fileDialogs[0].mustExist);
  EXPECT_EQ(ui.fileDialogs[0].filters, (std::vector<std::pair<std::string, std::string>>{{"Project Format(*.zpf)", "*.zpf"}}));
  ui.answerFile((dir / "good.zpf").string());
  QTest::mouseClick(d->as<QPushButton>(kIdFormLoad), Qt::LeftButton);
  EXPECT_EQ(d->formView()->text(), "rebuilt form");
  ui.answerFile(std::nullopt);
  QTest::mouseClick(d->as<QPushButton>(kIdFormLoad), Qt::LeftButton);
  // The bad and the good file each reached the builder; the cancelled dialog did not.
  EXPECT_EQ(builds.size(), 2u);
}

TEST_F(FormDialogTest, SavePictureWritesAOneBitBitmapAndOpensIt) {
  auto d = make(expectedForm());
  d->show();
  auto path = (dir / "form.bmp").string();
  ui.answerFile(path);
  QTest::mouseClick(d->as<QPushButton>(kIdFormPicture), Qt::LeftButton);
  ASSERT_EQ(ui.fileDialogs.size(), 1u);
  EXPECT_EQ(ui.fileDialogs[0].defaultExtension, "bmp");
  EXPECT_TRUE(ui.fileDialogs[0].confirmOverwrite);
  EXPECT_EQ(ui.fileDialogs[0].initialPath, "");
  EXPECT_EQ(shell.opened, std::vector<std::string>{path});

  auto bmp = readAll(path);
  // A one-bit bitmap starts with 14 bytes of file header, 40 of image header and two palette
  // entries of 4 bytes, 62 in all; more than that means there are pixels.
  ASSERT_GT(bmp.size(), 62u);
  // Bitmap fields are little-endian: the bytes 20 03 00 00 in hex read as 0x320, or 800.
  auto u32 = [&](size_t at) { return uint32_t(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | bmp[at + 3] << 24); };
  // Measured from the form's own font, so the expected size follows whichever face the system
  // supplies.
  const QSize cell = formCell(formFont());
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(u32(18), uint32_t(100 * cell.width()));
  EXPECT_EQ(u32(22), uint32_t(70 * cell.height()));
  EXPECT_EQ(bmp[28], 1);  // bits per pixel
  // The size stored in the header must match the bytes on disk, which also catches a file cut
  // short.
  EXPECT_EQ(u32(2), bmp.size());
  // Reading the file back through Qt checks the headers and pixels with a second decoder.
  QImage read(QString::fromStdString(path));
  ASSERT_FALSE(read.isNull());
  EXPECT_EQ(read.size(), QSize(100 * cell.width(), 70 * cell.height()));
  ::tolvar::test::savePicture(read, "tolvar_form_picture.png");
  // Black on white: mostly white, and the grid's top line is black.
  EXPECT_EQ(read.pixel(0, 0), qRgb(255, 255, 255));
  // The middle of row 13, where the horizontal line runs; column 50 samples it halfway across the
  // form.
  const int yt = 13 * cell.height() + cell.height() / 2;
  EXPECT_EQ(read.pixel(50 * cell.width(), yt), qRgb(0, 0, 0));

  // A file that cannot be created: nothing is opened.
  ui.answerFile((dir / "missing" / "x.bmp").string());
  QTest::mouseClick(d->as<QPushButton>(kIdFormPicture), Qt::LeftButton);
  // The folder "missing" does not exist, so the write fails and the count stays at the 1 from the
  // first save.
  EXPECT_EQ(shell.opened.size(), 1u);
}

TEST_F(FormDialogTest, PrintsToAPdfFile) {
  auto d = make(expectedForm());
  // PDF output needs no installed printer, and printTo is called directly, so no print dialog
  // appears.
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  auto path = (dir / "form.pdf").string();
  printer.setOutputFileName(QString::fromStdString(path));
  d->printTo(printer);
  auto pdf = readAll(path);
  ASSERT_GT(pdf.size(), 1000u);
  EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + 5), "%PDF-");
  // The bytes FE FF are the byte order mark of a UTF-16 string in PDF, so this finds a title that
  // is set, whatever its text.
  EXPECT_NE(std::string(pdf.begin(), pdf.end()).find("/Title (\xFE\xFF"), std::string::npos);
}

// (On Windows the print dialog is the system's own, out of QTest's reach.)
#ifndef _WIN32
TEST_F(FormDialogTest, PrintAsksThroughThePrintDialog) {
  auto d = make(expectedForm());
  d->show();
  bool seen = false;
  // Fires inside the print dialog's event loop while the click below is still blocked. The checks
  // have to be made here, since the dialog is gone when the click returns.
  QTimer::singleShot(50, [&] {
    auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    seen = true;
    EXPECT_FALSE(dialog->testOption(QAbstractPrintDialog::PrintToFile));
    EXPECT_FALSE(dialog->testOption(QAbstractPrintDialog::PrintPageRange));
    EXPECT_FALSE(dialog->testOption(QAbstractPrintDialog::PrintSelection));
    EXPECT_EQ(dialog->printRange(), QAbstractPrintDialog::AllPages);
    // Closes the dialog without printing and lets the click return.
    dialog->reject();
  });
  QTest::mouseClick(d->as<QPushButton>(kIdFormPrint), Qt::LeftButton);
  EXPECT_TRUE(seen);
}
#endif

// The faces the dialogs and the form name resolve as the programs load them:
// the form's "Courier New" is monospaced wherever it is drawn (a proportional
// stand-in puts the labels across the grid's lines), a missing Arial is the
// face of its widths, and a dialog face the system substitutes ("MS Shell
// Dlg") is the system's substitute, not the toolkit's first family.
TEST(DialogFonts, EachNamedFaceIsTheSystemsSubstituteOrAFaceOfItsWidths) {
  app();
  const QFontMetrics form(formFont());
  // Ten of the narrowest letters are as wide as ten of the widest only in a monospaced face.
  EXPECT_EQ(form.horizontalAdvance(QStringLiteral("iiiiiiiiii")), form.horizontalAdvance(QStringLiteral("WWWWWWWWWW")))
      << QFontInfo(formFont()).family().toStdString();
  // The pictures' Arial, where the system lacks it, is the face of its widths.
  if (!QFontDatabase::hasFamily("Arial") && QFontDatabase::hasFamily("Liberation Sans")) {
    EXPECT_EQ(QFontInfo(QFont("Arial", 9)).family().toStdString(), "Liberation Sans");
  }
  for (const char* face : {"MS Shell Dlg", "MS Shell Dlg 2"}) {
    const QString substitute = QString::fromStdString(systemFontSubstitute(face));
    // Skipped where the system names no substitute or the named one is not installed, as there is
    // then nothing to compare with.
    if (substitute.isEmpty() || !QFontDatabase::hasFamily(substitute)) continue;
    EXPECT_EQ(QFontInfo(QFont(face, 9)).family().toStdString(), substitute.toStdString()) << face;
  }
}

// The whole offer after a save: "ZPF Dialog" filled and confirmed, then the
// form dialog shows the form of the stored file.
TEST(RequestFormOffer, SaveOffersTheFormOfTheStoredFile) {
  app();
  tolvar::setEnvironmentVariable("TZ", "UTC");
  // Makes the C library take up the new TZ, so local times do not depend on the machine.
  tzset();
  auto dir = tempFolder("offer");
  ScriptedUi ui;
  Settings settings(dir / "Tolvar_Programmer.ini");
  hexedit::HexEditModel view;
  Programmer p(ui, settings, view);
  p.initialize({});
  QWidget owner;
  VirtualClock clock;
  RecordingShell shell;
  attachProjectFilesToWindow(p, &owner, clock, shell);
  std::vector<uint8_t> code(64, 0x11);
  // The message carries the buffer's address and length as integers; the vector stays alive to the
  // end of the test.
  view.send(kHexSetData, reinterpret_cast<uintptr_t>(code.data()), intptr_t(code.size()));
  ui.answerFile((dir / "offer.zpf").string());

  std::string shownText;
  int step = 0;
  // Polls for the dialogs in their expected order: step 0 waits for the request fields, step 1 for
  // the form, and 2 means done. Testing the step with the type keeps a dialog from being handled
  // twice while it closes.
  std::function<void()> drive = [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* info = dynamic_cast<RequestInfoDialog*>(modal); info && step == 0) {
      step = 1;
      QTest::keyClicks(info->as<QLineEdit>(kIdRequestTo), "Factory");
      QTest::mouseClick(info->as<QPushButton>(1), Qt::LeftButton);
    } else if (auto* form = dynamic_cast<FormListDialog*>(modal); form && step == 1) {
      step = 2;
      shownText = form->formView()->text().toStdString();
      QTest::mouseClick(form->as<QPushButton>(2), Qt::LeftButton);
      // Leaves without arming another timer. The function holds this test's locals by reference,
      // so no call may remain queued after the test ends.
      return;
    }
    // Also reached after OK was clicked in the first dialog, so the next poll runs in the event
    // loop of the second.
    if (step < 2) QTimer::singleShot(20, drive);
  };
  QTimer::singleShot(20, drive);
  // Blocks through the save and both dialogs, and returns after the form is closed; the timer
  // above must already be armed.
  p.onButton(kIdSaveZpf);
  EXPECT_EQ(step, 2);
  EXPECT_NE(shownText.find(" To      : Factory "), std::string::npos);
  // The form shows the file's name without its folder.
  EXPECT_NE(shownText.find("ZPF File Name   offer.zpf "), std::string::npos);
  EXPECT_EQ(p.requestTo, "Factory");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tolvar::programmer::qt
