/*
 * Builds the dialog from a template and hands its three fields over as strings: OK runs the accept
 * override, which copies the texts before the dialog closes, while Cancel leaves the strings as
 * they were.
 */
#include "programmer/ui/request_info_dialog.h"

#include <QLineEdit>

namespace tolvar::programmer::qt {

using tolvar::qt::ControlKind;

tolvar::qt::DialogTemplate requestInfoDialogTemplate() {
  // The prompt ends at 10 + 216 = 226 and the edit fields at 54 + 172 = 226, so they share one
  // right edge.
  return {207,
          "ZPF Dialog",
          "MS Shell Dlg",
          8,
          236,
          118,
          {
              {-1, ControlKind::Static,
               "Need to generate a \"ZPF Request Form\"?\nIf you don't need it, please press \"Cancel\"\n"
               "If you need it, please fill in the following information.",
               10, 7, 216, 28},
              {-1, ControlKind::Static, "To :", 10, 42, 40, 10, tolvar::qt::kCenterV},
              {kIdRequestTo, ControlKind::Edit, "", 54, 40, 172, 13},
              {-1, ControlKind::Static, "From :", 10, 60, 40, 10, tolvar::qt::kCenterV},
              {kIdRequestFrom, ControlKind::Edit, "", 54, 58, 172, 13},
              {-1, ControlKind::Static, "Part No :", 10, 78, 40, 10, tolvar::qt::kCenterV},
              {kIdRequestPartNo, ControlKind::Edit, "", 54, 76, 172, 13},
              {1, ControlKind::DefPushButton, "OK", 62, 97, 50, 14},
              {2, ControlKind::PushButton, "Cancel", 124, 97, 50, 14},
          }};
}

RequestInfoDialog::RequestInfoDialog(QWidget* parent) : TemplateDialog(requestInfoDialogTemplate(), parent) {
  // 1 and 2 are the ids of the template's OK and Cancel buttons.
  onCommand(1, [this] { accept(); });
  onCommand(2, [this] { reject(); });
}

void RequestInfoDialog::accept() {
  auto field = [this](int id) {
    // A control that is missing or no QLineEdit gives an empty string.
    auto* e = as<QLineEdit>(id);
    return e ? e->text().toStdString() : std::string();
  };
  to = field(kIdRequestTo);
  from = field(kIdRequestFrom);
  partNo = field(kIdRequestPartNo);
  TemplateDialog::accept();
}

}  // namespace tolvar::programmer::qt
