/*
 * Keeps the form text and paints it through an off-screen image whose size is fixed at
 * construction from the font's cell. Setting text and scrolling only request a repaint; paintEvent
 * then redraws the whole form and copies the part at the scroll bars' positions. Resizing changes
 * just the scroll ranges.
 */
#include "programmer/ui/form_view.h"

#include <QPainter>
#include <QScrollBar>

#include "programmer/project/form_grid.h"
#include "programmer/ui/form_render.h"

namespace tolvar::programmer::qt {

FormView::FormView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);  // the static edge
  setLineWidth(1);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Qt no longer clears the viewport before painting, which avoids flicker, so paintEvent must
  // cover every pixel itself.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAttribute(Qt::WA_NoSystemBackground);
  viewport()->setAutoFillBackground(false);
  const QFont font = formFont();
  viewport()->setFont(font);
  const QSize cell = formCell(font, viewport());
  charWidth_ = cell.width();
  lineHeight_ = cell.height();
  offscreen_ = QImage(kFormColumns * charWidth_, kFormLines * lineHeight_, QImage::Format_RGB32);
  offscreen_.fill(Qt::white);
  updateRanges();
}

void FormView::setText(const QString& text) {
  text_ = text;
  viewport()->update();
}

void FormView::updateRanges() {
  QScrollBar* v = verticalScrollBar();
  v->setSingleStep(lineHeight_);
  v->setPageStep(30 * lineHeight_);
  // With 70 lines of 15 pixels and a viewport 400 high the range is 0 to 650; a viewport taller
  // than the form gives 0, not a negative end.
  v->setRange(0, std::max(0, kFormLines * lineHeight_ - viewport()->height()));
  QScrollBar* h = horizontalScrollBar();
  h->setSingleStep(charWidth_);
  h->setPageStep(30 * charWidth_);
  h->setRange(0, std::max(0, kFormColumns * charWidth_ - viewport()->width()));
}

void FormView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateRanges();
}

void FormView::scrollContentsBy(int, int) { viewport()->update(); }

void FormView::paintEvent(QPaintEvent*) {
  {
    QPainter off(&offscreen_);
    off.setFont(viewport()->font());
    paintForm(off, text_, charWidth_, lineHeight_);
  }
  QPainter painter(viewport());
  const QPoint from(horizontalScrollBar()->value(), verticalScrollBar()->value());
  // Fills what the image does not reach when the viewport is larger than the form.
  painter.fillRect(viewport()->rect(), Qt::white);
  painter.drawImage(QPoint(0, 0), offscreen_, QRect(from, viewport()->size()));
}

}  // namespace tolvar::programmer::qt
