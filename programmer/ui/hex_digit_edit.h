// HexDigitEdit: makes an edit control pass on only the typed characters
// '0'..'9', 'a'..'f', 'A'..'F', backspace and character code 12; every other
// typed character is dropped. Keys that type nothing (arrows, Delete, Tab,
// Enter, Escape) pass.
#pragma once
#include <QObject>

class QLineEdit;

namespace tolvar::programmer::qt {

class HexDigitEdit : public QObject {
 public:
  // Filters the edit's typed characters; the filter belongs to the edit.
  static HexDigitEdit* attach(QLineEdit* edit);
  static bool accepts(char16_t c);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using QObject::QObject;
};

}  // namespace tolvar::programmer::qt
