/*
 * Draws the progress bar as a label laid over a pane, leaving the pane's own content untouched.
 * Each call paints a new pixmap from the computed layout, and a negative percentage hides the
 * label for later reuse.
 */
#include "programmer/ui/progress_pane.h"

#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include "programmer/shell/progress_bar.h"

namespace tolvar::programmer::qt {

namespace {
// Later calls find the existing overlay by this name, so a pane gets only one.
constexpr const char* kOverlayName = "tolvarProgressBar";
}

void drawProgressPane(QWidget* pane, int percent, const std::string& completedText) {
  if (!pane) return;
  auto* bar = pane->findChild<QLabel*>(kOverlayName, Qt::FindDirectChildrenOnly);
  if (percent < 0) {
    if (bar) bar->hide();
    return;
  }
  if (!bar) {
    bar = new QLabel(pane);
    bar->setObjectName(kOverlayName);
    bar->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  QRect client = pane->contentsRect();
  // QRect's right and bottom are the last pixels inside, hence the + 1 for exclusive edges: a
  // width of 200 from 0 has right() 199 and passes 200.
  ProgressDrawing d = progressDrawing({client.left(), client.top(), client.right() + 1, client.bottom() + 1},
                                      percent, completedText);
  QPixmap pixmap(pane->size());
  pixmap.fill(Qt::transparent);
  {
    // The block ends the painter before the pixmap is handed to the label.
    QPainter p(&pixmap);
    QColor face = pane->palette().color(QPalette::Button);
    int top = d.bar.top, height = d.bar.bottom - d.bar.top;
    QRect filled(d.bar.left, top, d.split - d.bar.left, height);
    QRect rest(d.split, top, d.bar.right - d.split, height);
    p.fillRect(rest, face);
    p.fillRect(filled, kProgressDesktopColour);
    QFont font("Courier");
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(10);
    font.setWeight(QFont::Normal);
    p.setFont(font);
    QString text = QString::fromStdString(d.text);
    // The text's top edge at y = 5, as a device context places it.
    int baseline = d.textY + QFontMetrics(font).ascent();
    // The text is drawn twice at the same place, clipped to each side of the split, so a letter
    // crossing the edge changes colour partway through.
    p.setClipRect(filled);
    p.setPen(kProgressTextOnFill);
    p.drawText(d.textX, baseline, text);
    p.setClipRect(rest);
    p.setPen(kProgressTextOnFace);
    p.drawText(d.textX, baseline, text);
  }
  bar->setGeometry(pane->rect());
  bar->setPixmap(pixmap);
  bar->show();
  bar->raise();
}

}  // namespace tolvar::programmer::qt
