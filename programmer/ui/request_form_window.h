// The request-form offer on Qt: "ZPF Dialog", then the form dialog.
#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "platform/shell.h"
#include "programmer/project/project_flow.h"

namespace tolvar {
class Clock;
}

namespace tolvar::programmer::qt {

class RequestFormWindow : public QObject, public RequestFormView {
 public:
  RequestFormWindow(QWidget* owner, Shell& shell);
  std::optional<RequestTexts> askRequestTexts() override;
  void showForm(Programmer& programmer, const std::string& formText) override;

 private:
  QPointer<QWidget> owner_;
  Shell& shell_;
};

// Puts Load File's project branch and "Save *.ZPF" with its request-form
// offer into the main window's seams; the offer's dialogs belong to owner.
void attachProjectFilesToWindow(Programmer& programmer, QWidget* owner, Clock& clock, Shell& shell = systemShell());

}  // namespace tolvar::programmer::qt
