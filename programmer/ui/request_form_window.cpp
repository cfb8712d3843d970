/*
 * Shows the request-form dialogs for the project flow: askRequestTexts returns the three texts, or
 * nullopt when its dialog is not accepted, and showForm opens the form list with the given text.
 */
#include "programmer/ui/request_form_window.h"

#include "platform/clock.h"
#include "programmer/shell/programmer.h"
#include "programmer/ui/form_list_dialog.h"
#include "programmer/ui/request_info_dialog.h"

namespace tolvar::programmer::qt {

RequestFormWindow::RequestFormWindow(QWidget* owner, Shell& shell) : QObject(owner), owner_(owner), shell_(shell) {}

std::optional<RequestFormView::RequestTexts> RequestFormWindow::askRequestTexts() {
  RequestInfoDialog dialog(owner_);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return RequestTexts{dialog.to, dialog.from, dialog.partNo};
}

void RequestFormWindow::showForm(Programmer& programmer, const std::string& formText) {
  // The lambdas hold programmer by reference, which is enough here: the dialog lives on the stack
  // and exec returns before this method does.
  FormListDialog dialog(
      programmer.ui, shell_,
      [&programmer](std::string& text, const std::string& path) { buildRequestForm(programmer, text, path); },
      [&programmer](int id) { return programmer.findText(uint16_t(id)); }, owner_);
  dialog.formText = formText;
  dialog.exec();
}

void attachProjectFilesToWindow(Programmer& programmer, QWidget* owner, Clock& clock, Shell& shell) {
  auto* window = new RequestFormWindow(owner, shell);  // lives as long as the owner
  attachProjectFiles(programmer, clock, window);
}

}  // namespace tolvar::programmer::qt
