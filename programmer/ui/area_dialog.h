// AreaDialog (dialog 146): where Load File places the file — the AP area at
// 0 or the IAP area at a typed address — and whether the buffer is cleared.
#pragma once
#include <cstdint>
#include <optional>

#include "platform/qt/template_dialog.h"
#include "programmer/shell/programmer.h"

namespace tolvar::programmer::qt {

class AreaDialog : public tolvar::qt::TemplateDialog {
 public:
  AreaDialog(const Programmer& programmer, uint32_t preset, QWidget* parent = nullptr);

  // Runs the dialog modally; none when cancelled.
  std::optional<AreaChoice> run();

  int clearBuffer = 1;   // "Clear Buffer" state
  int area = 0;          // 0 AP, 1 IAP
  uint32_t address = 0;  // set by OK

  void accept() override;

 private:
  void applyArea(int newArea);
};

// The about box (dialog 100).
class CAboutDlg : public tolvar::qt::TemplateDialog {
 public:
  CAboutDlg(const Programmer& programmer, QWidget* parent = nullptr);
};

}  // namespace tolvar::programmer::qt
