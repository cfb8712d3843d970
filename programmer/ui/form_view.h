// FormView: shows the request form text. The whole form is drawn into an
// off-screen image of 100 x 70 cells at every paint and only the scrolled
// part is copied to the window; the background is never erased.
#pragma once
#include <QAbstractScrollArea>
#include <QImage>
#include <QString>

namespace tolvar::programmer::qt {

class FormView : public QAbstractScrollArea {
 public:
  explicit FormView(QWidget* parent = nullptr);

  // The window text: the form shown.
  void setText(const QString& text);
  QString text() const { return text_; }

  int charWidth() const { return charWidth_; }
  int lineHeight() const { return lineHeight_; }
  // The off-screen image as the last paint left it.
  const QImage& offscreen() const { return offscreen_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void updateRanges();

  QString text_;
  int charWidth_ = 0;
  int lineHeight_ = 0;
  QImage offscreen_;
};

}  // namespace tolvar::programmer::qt
