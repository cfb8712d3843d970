/*
 * Draws the form as a grid with text over it, for the screen, a picture or a printed page. All
 * sizes come from one character cell measured by formCell, and the grid and the line spacing use
 * that same cell, so the columns and rules meet. paintForm serves the view and the picture, with a
 * white page and the screen grid; paintFormPage serves paged devices with the print grid. Both
 * expect the form font to be set on the painter before drawFormText measures with it.
 */
#include "programmer/ui/form_render.h"

#include <QFontMetrics>

#include "platform/settings.h"
#include "programmer/project/form_bitmap.h"

namespace tolvar::programmer::qt {

QFont formFont() {
  // Points scale with the device the font is used on (screen or printer).
  QFont font(QStringLiteral("Courier New"), 9);
  // If the named face is missing, the hint asks for another typewriter face; the columns line up
  // only when all characters are equally wide.
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  return font;
}

QSize formCell(const QFont& font, QPaintDevice* device) {
  QFontMetrics fm = device ? QFontMetrics(font, device) : QFontMetrics(font);
  // The lower bound of 1 keeps the cell, and the images sized from it, from becoming empty.
  return QSize(std::max(1, fm.horizontalAdvance(QLatin1Char('0'))), std::max(1, fm.height()));
}

void drawFormGrid(QPainter& painter, int charWidth, int lineHeight, GridVariant variant) {
  for (const GridLine& l : formGridLines(charWidth, lineHeight, variant)) painter.drawLine(l.x1, l.y1, l.x2, l.y2);
}

void drawFormText(QPainter& painter, const QRect& rect, const QString& text, int lineHeight) {
  // Line by line: tabs expanded to stops every eight characters, each line
  // centred with its spaces (the padding keeps the columns under the grid).
  const QFontMetrics fm(painter.font(), painter.device());
  QString lines = text;
  lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // A leading byte order mark would count as a character and shift the first line's tab stops.
  if (lines.startsWith(QChar(0xFEFF))) lines.remove(0, 1);
  int y = rect.top();
  for (const QString& raw : lines.split(QLatin1Char('\n'))) {
    QString line;
    for (QChar c : raw) {
      // The next stop depends on the characters so far: after 2 characters a tab adds 6 spaces,
      // after exactly 8 it adds 8.
      if (c == QLatin1Char('\t')) line += QString(8 - line.size() % 8, QLatin1Char(' '));
      else line += c;
    }
    const int width = fm.horizontalAdvance(line);
    const int x = rect.left() + (rect.width() - width) / 2;
    // drawText takes the baseline, so the ascent is added to the line's top.
    painter.drawText(x, y + fm.ascent(), line);
    y += lineHeight;
  }
}

void paintForm(QPainter& painter, const QString& text, int w, int h) {
  // The rectangle is 100 lines high, more than the image holds; the surplus is clipped.
  // drawFormText uses only its top, left and width.
  const QRect page(0, 0, kFormColumns * w, 100 * h);
  painter.fillRect(page, Qt::white);
  // Width 0 is a cosmetic pen: one device pixel at any scale.
  painter.setPen(QPen(Qt::black, 0));
  painter.setBackgroundMode(Qt::TransparentMode);
  drawFormGrid(painter, w, h, GridVariant::Screen);
  drawFormText(painter, page, text, h);
}

QImage renderFormPicture(const QString& text) {
  QFont font = formFont();
  font.setStyleStrategy(QFont::NoAntialias);  // a one-bit picture: no grey edges
  const QSize cell = formCell(font);
  QImage image(kFormColumns * cell.width(), kFormLines * cell.height(), QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    // The inner block ends the painter before the image is converted.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setFont(font);
    paintForm(painter, text, cell.width(), cell.height());
  }
  return image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
}

uint32_t saveFormPicture(const QString& text, const std::string& path) {
  const QImage picture = renderFormPicture(text);
  const QRgb black = qRgb(0, 0, 0);
  std::vector<uint8_t> bmp = encodeMonochromeBmp(picture.width(), picture.height(), [&](int x, int y) {
    // pixel() returns the colour from the image's table, so the test holds whichever bit value
    // stands for black.
    return picture.pixel(x, y) == black;
  });
  return writeFileAtomically(path, bmp.data(), bmp.size());
}

bool paintFormPage(QPaintDevice& device, const QString& text) {
  QPainter painter;
  if (!painter.begin(&device)) return false;
  const QFont font = formFont();
  painter.setFont(font);
  painter.setBackgroundMode(Qt::TransparentMode);
  painter.setPen(QPen(Qt::black, 0));
  // Measured on the device itself: a printer's finer resolution gives a larger cell in pixels for
  // the same 9 points.
  const QSize cell = formCell(font, &device);
  const QRect page(0, 0, device.width(), device.height());
  drawFormGrid(painter, cell.width(), cell.height(), GridVariant::Print);
  drawFormText(painter, page, text, cell.height());
  return painter.end();
}

}  // namespace tolvar::programmer::qt
