// The hex view widget: address, hexadecimal and character columns over a
// HexEditModel, with caret, selection, overwrite editing, clipboard and
// scrolling. It answers the hex view's message contract by forwarding to its
// model, so the programmer drives it through send() and hears every change of
// the content through onChange (and the contentChanged signal).
#pragma once
#include <QAbstractScrollArea>
#include <QFont>

#include "hexedit/hex_view_port.h"
#include "hexedit/model/hex_model.h"

namespace tolvar::hexedit {

class HexEditWidget : public QAbstractScrollArea, public HexViewPort {
  Q_OBJECT
  // For callers that see the widget only as a QObject.
  Q_PROPERTY(int caretOffset READ caretOffset)
  Q_PROPERTY(int topRow READ topRow)
  Q_PROPERTY(int bytesPerRow READ bytesPerRow)
  Q_PROPERTY(QString selectedHex READ selectedHex)

 public:
  explicit HexEditWidget(QWidget* parent = nullptr);

  intptr_t send(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

  HexEditModel& model() { return model_; }
  const HexEditModel& model() const { return model_; }
  int caretOffset() const { return int(model_.caret().offset); }
  int topRow() const;
  int bytesPerRow() const { return model_.bytesPerRow(); }
  QString selectedHex() const { return QString::fromStdString(model_.copyHexText()); }

  // Where a byte's cell lies in the viewport now (hex digits or character).
  Q_INVOKABLE QRect byteRect(int offset, bool charColumn) const;

  void copy();
  void paste();
  // Scrolls so the caret's row is visible.
  void ensureCaretVisible();

  QSize sizeHint() const override;

 signals:
  void contentChanged();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  struct Hit {
    uint32_t offset;
    Column column;
  };
  void contentWasChanged();
  void applyFont();
  void updateScrollBars();
  int visibleRows() const;
  int contentWidth() const;
  int viewportRoom() const;  // the width the three columns may take
  int hexX(int index) const;  // x of a byte's first digit in its row
  int charX(int index) const;
  int hexColumnStart() const;
  int charColumnStart() const;
  Hit hitTest(QPoint pos) const;
  void selectByDrag(uint32_t to, Column column);
  void afterKey();

  HexEditModel model_;
  QFont font_;
  int charWidth_ = 8;
  int lineHeight_ = 16;
  int ascent_ = 12;
  uint32_t dragAnchor_ = 0;
  bool dragging_ = false;
};

}  // namespace tolvar::hexedit
