/*
 * An event filter, installed by attach, that judges key presses by the text they carry and
 * swallows the refused ones before the edit sees them.
 */
#include "programmer/ui/hex_digit_edit.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace tolvar::programmer::qt {

HexDigitEdit* HexDigitEdit::attach(QLineEdit* edit) {
  auto* filter = new HexDigitEdit(edit);
  edit->installEventFilter(filter);
  return filter;
}

bool HexDigitEdit::accepts(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == 8 || c == 12;
}

bool HexDigitEdit::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys the dialog or the edit handle without typing a character.
    switch (key->key()) {
      // Several of these keys carry a control character as text, such as 9 for Tab or 13 for
      // Return, which accepts would refuse.
      case Qt::Key_Tab: case Qt::Key_Backtab: case Qt::Key_Delete: case Qt::Key_Return: case Qt::Key_Enter:
      case Qt::Key_Escape:
        return QObject::eventFilter(watched, event);
      default: break;
    }
    const QString text = key->text();
    // Returning true ends the event here. Text of more than one character is dropped whole, even
    // if each one is a hex digit.
    if (!text.isEmpty() && !(text.size() == 1 && accepts(text.at(0).unicode()))) return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tolvar::programmer::qt
