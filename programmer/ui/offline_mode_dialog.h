// OfflineModeDialog (dialog 168): the settings of an off-line job. Thin: the
// fields forward every change to OfflineModeForm, which writes
// `offlineSettings` and decides roundings, caps and beeps.
#pragma once
#include "platform/qt/template_dialog.h"
#include "programmer/ui/offline_mode.h"
#include "programmer/shell/programmer.h"

namespace tolvar::programmer::qt {

const tolvar::qt::DialogTemplate& offlineModeDialogTemplate();

class OfflineModeDialog : public tolvar::qt::TemplateDialog {
 public:
  // Initialises the form (its handlers run once) and shows its state.
  OfflineModeDialog(const Programmer& programmer, OfflineModeForm& form, QWidget* parent = nullptr);
  // Modal; true when closed with OK.
  bool run();

 private:
  void showForm();
  void forwardEdit(int id, void (OfflineModeForm::*handler)(const std::string&));
  OfflineModeForm& form_;
};

}  // namespace tolvar::programmer::qt
