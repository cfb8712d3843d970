#include <QPrinter>

#include "programmer/ui/form_render.h"

namespace tolvar::programmer::qt {

void printForm(QPrinter& printer, const QString& text) {
  printer.setDocName(QStringLiteral("ZPF"));
  paintFormPage(printer, text);  // the print calls' results are not reported
}

}  // namespace tolvar::programmer::qt
