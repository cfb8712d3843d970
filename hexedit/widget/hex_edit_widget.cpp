// The hex view widget. Rows scroll by the vertical bar in whole rows; the
// horizontal bar scrolls in pixels when the columns are wider than the view.
#include "hexedit/widget/hex_edit_widget.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>

namespace tolvar::hexedit {
namespace {

// Draws the model's bytes as address, hex and character columns and turns keys, mouse and
// clipboard into calls on the model. A content change comes back through model_.onChange to
// contentWasChanged, which refreshes the scroll bars and the view before telling the widget's own
// listeners. Caret and selection changes send no such notice, so the input handlers repaint by
// themselves, the keyboard ones through afterKey. applyFont sets the cell measures that painting,
// hit testing and scrolling share, so it must run again whenever the font height, the layout or
// the width changes.
constexpr const char* kBytesMime = "application/octet-stream";

// The low byte is red: 0x00800000 becomes QColor(0, 0, 128), a dark blue.
QColor colorOf(uint32_t bgr) { return QColor(int(bgr & 0xFF), int(bgr >> 8 & 0xFF), int(bgr >> 16 & 0xFF)); }

// Plain ASCII only; paintEvent shows a dot for other bytes, although typing and pasting accept the
// upper Latin-1 range too.
bool printable(uint8_t b) { return b >= 0x20 && b < 0x7F; }

const char kDigits[] = "0123456789ABCDEF";

}  // namespace

HexEditWidget::HexEditWidget(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setFocusPolicy(Qt::StrongFocus);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setCursor(Qt::IBeamCursor);
  // The port, for callers that hold the widget only as a QWidget.
  setProperty("hexViewPort", QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(static_cast<HexViewPort*>(this))));
  // The widget takes the model's only callback for itself. Outside listeners belong on the
  // widget's onChange or on contentChanged; replacing this one would stop the refresh after edits.
  model_.onChange = [this] { contentWasChanged(); };
  applyFont();
}

intptr_t HexEditWidget::send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // For a message that changes the content, contentWasChanged and its listeners run inside this
  // call, before the scroll bars are reset below.
  intptr_t answer = model_.send(message, wParam, lParam);
  // Both messages change how wide or high the cells come out, so the font is fitted again before
  // the scroll ranges are computed.
  if (message == kHexSetFontHeight || message == kHexSetLayout) applyFont();
  updateScrollBars();
  // New content is shown from its start.
  if (message == kHexSetData || message == kHexClearAll) {
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
  }
  viewport()->update();
  return answer;
}

void HexEditWidget::contentWasChanged() {
  // The ranges are updated before the listeners run and before afterKey scrolls. A byte typed at
  // the end may open a new row, and a bar cannot be set beyond its old range.
  updateScrollBars();
  viewport()->update();
  if (onChange) onChange();
  emit contentChanged();
}

void HexEditWidget::applyFont() {
  // A face named by family, so the columns measure the same on every machine
  // set up for the programs; the system's fixed font only where it is missing.
  font_ = QFont(QStringLiteral("Liberation Mono"));
  // QFontInfo describes the font actually matched, so it reveals when the named family was
  // replaced by a proportional one.
  if (!QFontInfo(font_).fixedPitch()) font_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font_.setStyleHint(QFont::TypeWriter);
  font_.setFixedPitch(true);
  // The height is the character cell's, as the line pitch: the largest pixel
  // size whose lines fit in it and whose three columns fit in the width.
  const int cell = model_.fontHeight();
  const int room = viewportRoom();
  int size = cell;
  font_.setPixelSize(size);
  // Storing charWidth_ is a needed side effect: contentWidth() depends on it, so the loop
  // condition has to call measure first.
  auto measure = [this] {
    QFontMetrics fm(font_);
    charWidth_ = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
    return fm.height();
  };
  while (size > 6 && (measure() > cell || (room > 0 && contentWidth() > room))) font_.setPixelSize(--size);
  // Measures once more, because the loop can stop at size 6 right after shrinking, with charWidth_
  // still from the size before.
  QFontMetrics fm(font_);
  charWidth_ = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
  // At the smallest size the font may still be taller than the cell, and then the line grows
  // rather than clipping the text.
  lineHeight_ = std::max(cell, fm.height());
  // Centres the text in the line: with a 16 pixel line and a font 14 high, the baseline moves down
  // by one pixel.
  ascent_ = fm.ascent() + (lineHeight_ - fm.height()) / 2;
  updateScrollBars();
  updateGeometry();
}

int HexEditWidget::viewportRoom() const {
  // The vertical bar is always shown; 0 before the widget has a size of its own.
  if (!testAttribute(Qt::WA_Resized)) return 0;
  return width() - 2 * frameWidth() - verticalScrollBar()->sizeHint().width();
}

// Counts whole rows only, and at least one, so that paging moves even in a very low view.
int HexEditWidget::visibleRows() const { return std::max(1, viewport()->height() / lineHeight_); }

int HexEditWidget::topRow() const { return verticalScrollBar()->value(); }

// Columns: a half-character margin, the address, two blanks, the bytes as
// "XX ", one more blank, the characters.
int HexEditWidget::hexColumnStart() const { return charWidth_ / 2 + (model_.addressDigits() + 2) * charWidth_; }

int HexEditWidget::hexX(int index) const { return hexColumnStart() + 3 * index * charWidth_; }

int HexEditWidget::charColumnStart() const {
  int n = model_.bytesPerRow();
  // Skips the last byte's two digits, its blank and one more: with the same figures and 16 bytes
  // per row, 84 + 360 + 32 = 476.
  return hexX(n - 1) + 4 * charWidth_;
}

int HexEditWidget::charX(int index) const { return charColumnStart() + index * charWidth_; }

int HexEditWidget::contentWidth() const { return charX(model_.bytesPerRow()) + charWidth_ / 2; }

QSize HexEditWidget::sizeHint() const {
  return {contentWidth() + verticalScrollBar()->sizeHint().width() + 2 * frameWidth(), lineHeight_ * 12};
}

void HexEditWidget::updateScrollBars() {
  // The row count is unsigned while scroll bars take int, so it is capped before the cast.
  const int rows = int(std::min<uint32_t>(model_.rowCount(), INT32_MAX));
  QScrollBar* v = verticalScrollBar();
  // The last scroll position puts the last row at the bottom; content that fits leaves a range of
  // zero.
  v->setRange(0, std::max(0, rows - visibleRows()));
  v->setPageStep(visibleRows());
  v->setSingleStep(1);
  QScrollBar* h = horizontalScrollBar();
  h->setRange(0, std::max(0, contentWidth() - viewport()->width()));
  h->setPageStep(viewport()->width());
  h->setSingleStep(charWidth_);
}

void HexEditWidget::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // Only the width affects the fitted font, so a change of height alone skips the measuring and
  // just needs new scroll ranges.
  if (event->size().width() != event->oldSize().width()) applyFont();
  updateScrollBars();
}

void HexEditWidget::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // The caret is a solid block with the focus and an outline without it, so a focus change needs a
  // repaint.
  viewport()->update();
}

void HexEditWidget::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

void HexEditWidget::ensureCaretVisible() {
  const int row = int(model_.caret().offset / uint32_t(model_.bytesPerRow()));
  QScrollBar* v = verticalScrollBar();
  // Scrolls by the least amount: a row above the view becomes the top one, and a row below becomes
  // the last whole one.
  if (row < v->value()) v->setValue(row);
  else if (row >= v->value() + visibleRows()) v->setValue(row - visibleRows() + 1);
  const int index = int(model_.caret().offset % uint32_t(model_.bytesPerRow()));
  const int x = model_.caret().column == Column::Hex ? hexX(index) : charX(index);
  QScrollBar* h = horizontalScrollBar();
  // Leaves one character of space beside the caret. The test on the right allows two characters,
  // the width of a hex byte, in either column.
  if (x < h->value()) h->setValue(x - charWidth_);
  else if (x + 2 * charWidth_ > h->value() + viewport()->width()) h->setValue(x + 3 * charWidth_ - viewport()->width());
}

void HexEditWidget::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setFont(font_);
  const int w = viewport()->width();
  const int h = viewport()->height();
  const int dx = -horizontalScrollBar()->value();
  const int perRow = model_.bytesPerRow();
  const uint32_t length = model_.length();
  const auto& bytes = model_.bytes();
  const Caret caret = model_.caret();
  const auto [selBegin, selEnd] = model_.selection();

  // Backgrounds: the margin, then each column's band.
  const int addrEnd = dx + hexColumnStart() - charWidth_;
  const int hexEnd = dx + charColumnStart() - charWidth_;
  const int charEnd = dx + charX(perRow) + charWidth_ / 2;
  p.fillRect(0, 0, w, h, colorOf(model_.color(kMarginBackground)));
  p.fillRect(QRect(QPoint(0, 0), QPoint(addrEnd - 1, h)), colorOf(model_.color(kAddressBackground)));
  p.fillRect(QRect(QPoint(addrEnd, 0), QPoint(hexEnd - 1, h)), colorOf(model_.color(kHexBackground)));
  p.fillRect(QRect(QPoint(hexEnd, 0), QPoint(charEnd - 1, h)), colorOf(model_.color(kCharBackground)));
  p.setPen(colorOf(model_.color(kSeparator)));
  p.drawLine(addrEnd, 0, addrEnd, h);
  p.drawLine(hexEnd, 0, hexEnd, h);
  p.drawLine(charEnd, 0, charEnd, h);

  const QColor addrText = colorOf(model_.color(kAddressText));
  const QColor hexText = colorOf(model_.color(kHexText));
  const QColor charText = colorOf(model_.color(kCharText));
  const QColor selBack = palette().color(QPalette::Highlight);
  const QColor selText = palette().color(QPalette::HighlightedText);

  const uint32_t first = uint32_t(topRow());
  // One row beyond the whole ones fills a partly visible line at the bottom. The inner min keeps
  // the subtraction from wrapping if the top row lies past the end.
  const uint32_t rows = std::min<uint32_t>(model_.rowCount() - std::min(first, model_.rowCount()), uint32_t(visibleRows() + 1));
  for (uint32_t r = 0; r < rows; ++r) {
    const uint32_t rowStart = (first + r) * uint32_t(perRow);
    const int y = int(r) * lineHeight_;
    const int base = y + ascent_;
    p.setPen(addrText);
    p.drawText(dx + charWidth_ / 2, base, QString::fromStdString(model_.addressText(rowStart)));
    for (int i = 0; i < perRow; ++i) {
      const uint32_t at = rowStart + uint32_t(i);
      // The last row can be short or empty: with 32 bytes and 16 per row, a third row shows only
      // its address and the append position.
      if (at >= length) break;
      const uint8_t b = bytes[at];
      const bool selected = at >= selBegin && at < selEnd;
      const int hx = dx + hexX(i);
      const int cx = dx + charX(i);
      if (selected) {
        // The band runs on to the next byte when it is selected too.
        const bool next = at + 1 < selEnd && i + 1 < perRow;
        // Filled before the text, which would otherwise be covered. The band spans the blank only
        // towards a selected neighbour in the same row, so it ends flush with the last digit.
        p.fillRect(hx, y, (next ? hexX(i + 1) - hexX(i) : 2 * charWidth_), lineHeight_, selBack);
        p.fillRect(cx, y, charWidth_, lineHeight_, selBack);
      }
      const char hex[3] = {kDigits[b >> 4], kDigits[b & 15], 0};
      p.setPen(selected ? selText : hexText);
      p.drawText(hx, base, QString::fromLatin1(hex));
      p.setPen(selected ? selText : charText);
      p.drawText(cx, base, QString(QChar(printable(b) ? char16_t(b) : u'.')));
    }
  }

  // The caret: a block over the nibble (hex) or character in the active
  // column, an outline over the same byte in the other one.
  const uint32_t caretRow = caret.offset / uint32_t(perRow);
  if (caretRow >= first && caretRow < first + rows) {
    const int i = int(caret.offset % uint32_t(perRow));
    const int y = int(caretRow - first) * lineHeight_;
    const QRect hexCell(dx + hexX(i), y, 2 * charWidth_, lineHeight_);
    const QRect charCell(dx + charX(i), y, charWidth_, lineHeight_);
    const bool inHex = caret.column == Column::Hex;
    QRect active = inHex ? QRect(hexCell.x() + (caret.lowNibble ? charWidth_ : 0), y, charWidth_, lineHeight_) : charCell;
    const QRect other = inHex ? charCell : hexCell;
    p.setPen(inHex ? hexText : charText);
    // The outline drawn by a one pixel pen reaches one pixel beyond the rectangle's size, hence
    // the adjustment.
    p.drawRect(other.adjusted(0, 0, -1, -1));
    if (hasFocus()) {
      // Combining white by exclusive or inverts the pixels below, so the digit under the block
      // stays readable whatever the colours. The normal mode has to come back before anything else
      // is drawn.
      p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
      p.fillRect(active, Qt::white);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
      p.drawRect(active.adjusted(0, 0, -1, -1));
    }
  }
}

bool HexEditWidget::event(QEvent* event) {
  // Tab switches between the hex and the character column; Ctrl+Tab moves
  // the focus on as Tab does elsewhere.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Handled here because QWidget::event uses Tab for moving the focus before keyPressEvent would
    // see it. Shift+Tab usually arrives as Backtab, and with two columns both directions are the
    // same switch.
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      if (key->modifiers() & Qt::ControlModifier) {
        focusNextPrevChild(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
      } else {
        model_.switchColumn();
        afterKey();
      }
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void HexEditWidget::afterKey() {
  ensureCaretVisible();
  viewport()->update();
}

void HexEditWidget::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    copy();
    return;
  }
  if (event->matches(QKeySequence::Paste)) {
    paste();
    // A paste moves the caret behind the new bytes, possibly out of view.
    afterKey();
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    model_.selectAll();
    afterKey();
    return;
  }
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  auto go = [&](Move m) {
    model_.move(m, shift, visibleRows());
    if (m == Move::PageUp || m == Move::PageDown) {
      QScrollBar* v = verticalScrollBar();
      // Scrolls by as many rows as the caret moved, so it keeps its line on the screen where the
      // range allows; afterKey corrects the rest.
      v->setValue(v->value() + (m == Move::PageUp ? -1 : 1) * visibleRows());
    }
    afterKey();
  };
  switch (event->key()) {
    case Qt::Key_Left: return go(Move::Left);
    case Qt::Key_Right: return go(Move::Right);
    case Qt::Key_Up: return go(Move::Up);
    case Qt::Key_Down: return go(Move::Down);
    case Qt::Key_PageUp: return go(Move::PageUp);
    case Qt::Key_PageDown: return go(Move::PageDown);
    case Qt::Key_Home: return go(ctrl ? Move::Start : Move::RowStart);
    case Qt::Key_End: return go(ctrl ? Move::End : Move::RowEnd);
    case Qt::Key_Backspace:
      // Backspace only steps back and removes nothing. Between two digits of a byte it returns to
      // the high half, so a wrong first digit can be typed again.
      model_.clearSelection();
      return go(Move::Left);
    default: break;
  }
  // Printable characters type; everything else (Enter, Escape, ...) goes on
  // to the dialog.
  const QString text = event->text();
  // Keys that give no text or more than one UTF-16 unit become 0 and fall into the branch that
  // passes them on.
  const char16_t c = text.size() == 1 ? text.at(0).unicode() : 0;
  if (ctrl || c < 0x20 || c == 0x7F) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  bool written = false;
  // The range test must come before the cast: U+0141 cut to eight bits would be 0x41 and count as
  // the digit A.
  if (model_.caret().column == Column::Hex) written = c < 0x80 && model_.typeHexDigit(char(c));
  else written = c <= 0xFF && model_.typeChar(uint8_t(c));
  if (!written) QApplication::beep();
  afterKey();
}

// Gives viewport coordinates without clipping, so a byte scrolled out of view gets a rectangle
// outside it, with a negative y above the top row.
QRect HexEditWidget::byteRect(int offset, bool charColumn) const {
  const int perRow = model_.bytesPerRow();
  const int row = offset / perRow - topRow();
  const int i = offset % perRow;
  const int x = (charColumn ? charX(i) : hexX(i)) - horizontalScrollBar()->value();
  return {x, row * lineHeight_, (charColumn ? 1 : 2) * charWidth_, lineHeight_};
}

HexEditWidget::Hit HexEditWidget::hitTest(QPoint pos) const {
  const int x = pos.x() + horizontalScrollBar()->value();
  const int perRow = model_.bytesPerRow();
  const int row = topRow() + std::max(0, pos.y()) / lineHeight_;
  // A click in the address area counts as the hex column and ends up at the first byte of its row.
  Column column = x >= charColumnStart() - charWidth_ ? Column::Char : Column::Hex;
  int index = 0;
  if (column == Column::Char) {
    index = (x - charColumnStart()) / charWidth_;
  } else {
    // The byte whose cell ("XX" and the blank after it) holds x.
    while (index + 1 < perRow && x >= hexX(index + 1) - charWidth_ / 2) ++index;
  }
  index = std::clamp(index, 0, perRow - 1);
  // The product is formed in 64 bits so it cannot wrap before being cut to the length. A point
  // below or behind the content therefore hits the append position.
  uint64_t offset = uint64_t(row) * uint32_t(perRow) + uint32_t(index);
  return {uint32_t(std::min<uint64_t>(offset, model_.length())), column};
}

void HexEditWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  const Hit hit = hitTest(event->position().toPoint());
  if (event->modifiers() & Qt::ShiftModifier) {
    // dragAnchor_ stays as it is, so a drag that follows keeps turning around the same byte.
    selectByDrag(hit.offset, hit.column);
  } else {
    model_.setCaret(hit.offset, hit.column);
    dragAnchor_ = hit.offset;
  }
  dragging_ = true;
  viewport()->update();
}

void HexEditWidget::selectByDrag(uint32_t to, Column column) {
  // The selection holds both the byte where the drag began and the one under
  // the pointer.
  const uint32_t len = model_.length();
  // Back on the starting byte the selection is dropped, so a plain click with a slight movement
  // selects nothing.
  if (to == dragAnchor_) {
    model_.setCaret(to, column);
  } else if (to > dragAnchor_) {
    model_.setCaret(dragAnchor_, column);
    // From byte 5 to byte 8 the caret is set to 5 and extended to 9, giving [5, 9). The call
    // without extend comes first because it drops the old anchor.
    model_.setCaret(std::min(to + 1, len), column, true);
  } else {
    // Backwards the anchor goes behind the starting byte: from 5 to 2 it is 6, giving [2, 6),
    // which still holds byte 5.
    model_.setCaret(std::min(dragAnchor_ + 1, len), column);
    model_.setCaret(to, column, true);
  }
}

void HexEditWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

void HexEditWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
  QPoint pos = event->position().toPoint();
  QScrollBar* v = verticalScrollBar();
  // Each move event outside the view scrolls one row. This comes before hitTest, which reads the
  // new scroll position.
  if (pos.y() < 0) v->setValue(v->value() - 1);
  else if (pos.y() >= viewport()->height()) v->setValue(v->value() + 1);
  const Hit hit = hitTest(pos);
  // Keeps the column of the press, so a pointer straying into the other column does not switch it
  // during the drag.
  selectByDrag(hit.offset, model_.caret().column);
  viewport()->update();
}

void HexEditWidget::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copyAction = menu.addAction(tr("&Copy"), QKeySequence::Copy, [this] { copy(); });
  // Mirrors copyBytes, which takes the caret's byte without a selection and finds none at the
  // append position.
  copyAction->setEnabled(model_.hasSelection() || model_.caret().offset < model_.length());
  menu.addAction(tr("&Paste"), QKeySequence::Paste, [this] {
    paste();
    afterKey();
  });
  menu.addSeparator();
  menu.addAction(tr("Select &All"), QKeySequence::SelectAll, [this] {
    model_.selectAll();
    afterKey();
  });
  // exec blocks until the menu closes, so the menu can live on the stack.
  menu.exec(event->globalPos());
}

void HexEditWidget::copy() {
  auto bytes = model_.copyBytes();
  if (bytes.empty()) return;
  auto* mime = new QMimeData;
  // The text follows the caret's column, for other programs to read, while the raw bytes are added
  // in both cases so that paste can restore them exactly.
  if (model_.caret().column == Column::Hex) {
    mime->setText(QString::fromStdString(model_.copyHexText()));
  } else {
    QByteArray latin(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    mime->setText(QString::fromLatin1(latin));
  }
  mime->setData(kBytesMime, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
  // The clipboard takes ownership of the mime object, so it is not deleted here.
  QApplication::clipboard()->setMimeData(mime);
}

void HexEditWidget::paste() {
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  if (!mime) return;
  bool written = false;
  // Raw bytes win over text, so bytes copied from a hex view paste unchanged in either column. If
  // they are present, the text is not tried, even when nothing could be written.
  if (mime->hasFormat(kBytesMime)) {
    QByteArray data = mime->data(kBytesMime);
    written = model_.paste({reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size())}) > 0;
  } else if (mime->hasText()) {
    const QString text = mime->text();
    if (model_.caret().column == Column::Hex) {
      // Text that is not clean digit pairs is refused as a whole, which ends in the beep below.
      written = model_.pasteHexText(text.toStdString());
    } else {
      QByteArray latin = text.toLatin1();
      written = model_.paste({reinterpret_cast<const uint8_t*>(latin.constData()), size_t(latin.size())}) > 0;
    }
  }
  if (!written) QApplication::beep();
}

}  // namespace tolvar::hexedit
