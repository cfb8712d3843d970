// RequestInfoDialog, "ZPF Dialog" (dialog 207): asks whether a request form
// is wanted and for its To, From and Part No lines. Its fields start empty.
#pragma once
#include <string>

#include "platform/qt/template_dialog.h"

namespace tolvar::programmer::qt {

enum RequestInfoId : int { kIdRequestTo = 1100, kIdRequestFrom = 1101, kIdRequestPartNo = 1102 };

class RequestInfoDialog : public tolvar::qt::TemplateDialog {
 public:
  explicit RequestInfoDialog(QWidget* parent = nullptr);

  // Filled from the edit fields when the user presses OK.
  std::string to, from, partNo;

 protected:
  void accept() override;
};

tolvar::qt::DialogTemplate requestInfoDialogTemplate();

}  // namespace tolvar::programmer::qt
