/*
 * Looks a text up by id and, when it is found, puts it on the dialog as caption or tool tip; the
 * tool tip also needs a control with that id.
 */
#include "programmer/ui/text_setters.h"

namespace tolvar::programmer::qt {

void setCaption(tolvar::qt::TemplateDialog& dialog, const Programmer& programmer, uint16_t textId, bool asTitle) {
  if (auto text = programmer.findText(textId)) dialog.applyCaption(asTitle ? 0 : textId, *text);
}

void setToolTip(tolvar::qt::TemplateDialog& dialog, const Programmer& programmer, int controlId) {
  QWidget* control = dialog.control(controlId);
  auto text = programmer.findText(uint16_t(controlId));
  if (control && text) control->setToolTip(QString::fromStdString(tipPart(*text)));
}

}  // namespace tolvar::programmer::qt
