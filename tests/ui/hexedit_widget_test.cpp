// The hex view as the programmer gets it: libHexEdit.so loaded by name, the
// class "HEXEDIT10" made through the window-class registry, driven through the
// message contract and by real keys, clicks and wheel turns.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <memory>
#include <numeric>
#include <vector>

#include "hexedit/hex_view_port.h"
#include "platform/module.h"
#include "platform/qt/window_class.h"
#include "tests/ui/screenshot.h"

namespace tolvar {
namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "hexedit_widget_test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: the process ends with it, after Qt's own statics.
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

// The library stays loaded for the whole run, as in the programmer.
Module* library() {
  static Module* m = Module::load(std::filesystem::path(TOLVAR_BIN_DIR) / libraryFileName("HexEdit")).release();
  return m;
}

const qt::WindowClassRegistry& registry() {
  static qt::WindowClassRegistry r;
  static bool loaded = [] {
    Module* m = library();
    if (!m) return false;
    auto reg = m->function<qt::RegisterWindowClassesFn>(qt::kRegisterWindowClassesSymbol);
    return reg && reg(&r) == 0;
  }();
  EXPECT_TRUE(loaded);
  return r;
}

// One hex view set up as the programmer's main dialog does.
struct View {
  std::unique_ptr<QWidget> widget;
  QAbstractScrollArea* area = nullptr;
  HexViewPort* port = nullptr;
  int changes = 0;

  View() {
    app();
    widget.reset(registry().create("HEXEDIT10", nullptr));
    if (!widget) return;
    area = qobject_cast<QAbstractScrollArea*>(widget.get());
    port = dynamic_cast<HexViewPort*>(widget.get());
    if (!port) return;
    port->onChange = [this] { ++changes; };
    HexColorSet colors{0x55, {0xC8C8C8, 0, 0xC8C8C8, 0, 0xC8C8C8, 0, 0xC8C8C8, 0}};
    port->send(kHexSetColors, reinterpret_cast<uintptr_t>(&colors), 0);
    port->send(kHexSetFontHeight, 14, 0);
    port->send(kHexSetLayout, 0x60000, 0);
    widget->resize(531, 190);  // the main dialog's hex view
    widget->show();
    widget->activateWindow();
    widget->setFocus();
    QApplication::processEvents();
  }
  void load(const std::vector<uint8_t>& bytes) {
    port->send(kHexSetData, reinterpret_cast<uintptr_t>(bytes.data()), intptr_t(bytes.size()));
  }
  std::vector<uint8_t> bytes() {
    std::vector<uint8_t> out(size_t(port->send(kHexGetData, 0, 0)));
    port->send(kHexGetData, reinterpret_cast<uintptr_t>(out.data()), intptr_t(out.size()));
    return out;
  }
  uint32_t sum() { return uint32_t(port->send(kHexGetSum, 0, 0)); }
  int prop(const char* name) { return widget->property(name).toInt(); }
  QPoint centreOf(int offset, bool charColumn) {
    QRect r;
    QMetaObject::invokeMethod(widget.get(), "byteRect", Q_RETURN_ARG(QRect, r), Q_ARG(int, offset), Q_ARG(bool, charColumn));
    return r.center();
  }
  QWidget* viewport() { return area->viewport(); }
};

std::vector<uint8_t> iota(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t(0));
  return v;
}

TEST(HexEditWidget, LibraryRegistersTheClassAndThePortIsReachable) {
  View v;
  ASSERT_TRUE(v.widget);
  ASSERT_TRUE(v.area);
  ASSERT_TRUE(v.port);
  auto viaProperty = reinterpret_cast<HexViewPort*>(v.widget->property("hexViewPort").value<quintptr>());
  EXPECT_EQ(viaProperty, v.port);
  EXPECT_FALSE(registry().has("HEXEDIT9"));
  // The library carries its own resource table and version.
  auto name = library()->resource("STRING", 1);
  ASSERT_TRUE(name);
  EXPECT_EQ(std::string(name->begin(), name->end()), "HEXEDIT10");
  EXPECT_TRUE(library()->fileVersion());
}

TEST(HexEditWidget, TypingChangesBytesAndSumAndNotifiesEveryKey) {
  View v;
  ASSERT_TRUE(v.port);
  v.load({0x00, 0x11, 0x22, 0x33});
  EXPECT_EQ(v.changes, 1);
  QTest::keyClicks(v.widget.get(), "aB");  // hex column: byte 0 becomes 0xAB
  EXPECT_EQ(v.bytes()[0], 0xAB);
  EXPECT_EQ(v.changes, 3);
  EXPECT_EQ(v.sum(), 0xABu + 0x11 + 0x22 + 0x33);
  QTest::keyClick(v.widget.get(), Qt::Key_X);  // not a digit: nothing changes
  EXPECT_EQ(v.changes, 3);
  // Enter and Escape are left to the dialog around the view.
  for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Return ? "\r" : "\x1b");
    QApplication::sendEvent(v.widget.get(), &press);
    EXPECT_FALSE(press.isAccepted()) << key;
  }
  EXPECT_EQ(v.changes, 3);
  QTest::keyClick(v.widget.get(), Qt::Key_Tab);  // to the character column, byte 1
  QTest::keyClicks(v.widget.get(), "Z!");
  EXPECT_EQ(v.bytes(), (std::vector<uint8_t>{0xAB, 'Z', '!', 0x33}));
  EXPECT_EQ(v.changes, 5);
  // Past the end the view grows by erased bytes, up to its capacity.
  v.port->send(kHexSetCapacity, 5, 0);
  QTest::keyClick(v.widget.get(), Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(v.widget.get(), "qr");
  EXPECT_EQ(v.bytes(), (std::vector<uint8_t>{0xAB, 'Z', '!', 0x33, 'q'}));
  EXPECT_EQ(v.sum(), 0xABu + 'Z' + '!' + 0x33 + 'q');
  QTest::keyClick(v.widget.get(), Qt::Key_Tab);
  QTest::keyClick(v.widget.get(), Qt::Key_Left);
  QTest::keyClicks(v.widget.get(), "0");
  EXPECT_EQ(v.bytes()[4], 0x01);  // 'q' = 0x71, its high half overwritten
}

TEST(HexEditWidget, ScrollsByKeysWheelAndScrollBar) {
  View v;
  ASSERT_TRUE(v.port);
  const int size = 16 << 20;
  v.port->send(kHexSetCapacity, size, 0);
  v.load(std::vector<uint8_t>(size, 0x5A));
  QScrollBar* bar = v.area->verticalScrollBar();
  const int perRow = v.prop("bytesPerRow");
  ASSERT_GT(perRow, 0);
  EXPECT_GT(bar->maximum(), size / perRow - 20);
  EXPECT_EQ(v.prop("topRow"), 0);

  QTest::keyClick(v.widget.get(), Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(v.prop("caretOffset"), size);
  EXPECT_EQ(bar->value(), bar->maximum());  // the caret's row came into view
  QTest::keyClick(v.widget.get(), Qt::Key_Left);
  QTest::keyClicks(v.widget.get(), "a5");
  EXPECT_EQ(v.sum(), uint32_t(size - 1) * 0x5A + 0xA5);
  v.load(iota(0x10000));  // new content shows from its start
  EXPECT_EQ(bar->value(), 0);
  QTest::keyClick(v.widget.get(), Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(bar->value(), 0);

  QTest::keyClick(v.widget.get(), Qt::Key_PageDown);
  EXPECT_GT(v.prop("caretOffset"), perRow);
  EXPECT_GT(bar->value(), 0);
  bar->setValue(0);

  const QPoint at = v.viewport()->rect().center();
  QWheelEvent down(at, v.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(v.viewport(), &down);
  EXPECT_GT(bar->value(), 0);
  const int afterWheel = bar->value();

  // Scrolling moves what is drawn: a click on the top row now hits a later byte.
  bar->setValue(afterWheel + 10);
  EXPECT_EQ(v.prop("topRow"), afterWheel + 10);
  QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, v.centreOf((afterWheel + 10) * perRow + 2, false));
  EXPECT_EQ(v.prop("caretOffset"), (afterWheel + 10) * perRow + 2);
}

TEST(HexEditWidget, MouseSelectionCopyAndPasteThroughTheClipboard) {
  View v;
  ASSERT_TRUE(v.port);
  v.load(iota(64));
  QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, v.centreOf(0x21, false));
  EXPECT_EQ(v.prop("caretOffset"), 0x21);
  // Drag from 0x22 to 0x24 in the character column: three bytes.
  QTest::mousePress(v.viewport(), Qt::LeftButton, {}, v.centreOf(0x22, true));
  QMouseEvent move(QEvent::MouseMove, v.centreOf(0x24, true), v.viewport()->mapToGlobal(v.centreOf(0x24, true)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(v.viewport(), &move);
  QTest::mouseRelease(v.viewport(), Qt::LeftButton, {}, v.centreOf(0x24, true));
  EXPECT_EQ(v.widget->property("selectedHex").toString(), "22 23 24");

  QTest::keyClick(v.widget.get(), Qt::Key_Tab);  // hex column: hex text on the clipboard
  QTest::keyClick(v.widget.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "22 23 24");

  QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, v.centreOf(62, false));
  const int changes = v.changes;
  QTest::keyClick(v.widget.get(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(v.changes, changes + 1);
  auto b = v.bytes();
  ASSERT_EQ(b.size(), 65u);  // the paste ran one byte past the end
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 62, b.end()), (std::vector<uint8_t>{0x22, 0x23, 0x24}));

  // Hex text typed elsewhere pastes as bytes in the hex column.
  QApplication::clipboard()->setText("de ad");
  QTest::keyClick(v.widget.get(), Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClick(v.widget.get(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(v.bytes()[0], 0xDE);
  EXPECT_EQ(v.bytes()[1], 0xAD);
  uint32_t sum = 0;
  for (uint8_t x : v.bytes()) sum += x;
  EXPECT_EQ(v.sum(), sum);
}

TEST(HexEditWidget, DrawsWithTheConfiguredColours) {
  View v;
  ASSERT_TRUE(v.port);
  std::vector<uint8_t> bytes = iota(256);
  const char text[] = "Tolvar hex view";
  std::copy(text, text + sizeof text - 1, bytes.begin() + 0x40);
  v.load(bytes);
  QTest::keyClick(v.widget.get(), Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(v.widget.get(), Qt::Key_Right, Qt::ShiftModifier);
  QApplication::processEvents();
  EXPECT_EQ(v.area->horizontalScrollBar()->maximum(), 0);  // the three columns fit
  QImage shot = test::saveScreenshot(*v.widget, "hexedit_widget.png");
  // The backgrounds of the colour set (slots 1, 3, 5, 7 = 200, 200, 200) fill
  // most of the view; text and selection are the rest.
  int grey = 0, other = 0;
  for (int y = 0; y < shot.height(); y += 3)
    for (int x = 0; x < shot.width(); x += 3) (shot.pixelColor(x, y) == QColor(200, 200, 200) ? grey : other)++;
  EXPECT_GT(grey, other);
  EXPECT_GT(other, 0);
}

}  // namespace
}  // namespace tolvar
