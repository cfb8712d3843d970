// The Ui port on Qt: message boxes, beeps and the common file dialogs.
#pragma once
#include <QPointer>
#include <QWidget>

#include "platform/ui.h"

class QFileDialog;

namespace tolvar::qt {

class QtUi : public Ui {
 public:
  // Owned boxes belong to this window (the main dialog).
  void setOwner(QWidget* owner) { owner_ = owner; }
  Answer messageBox(const MessageBox& box) override;
  void beep(Sound sound) override;
  std::optional<std::string> openFile(const FileDialog& dialog) override;
  std::optional<std::string> saveFile(const FileDialog& dialog) override;
  std::optional<std::string> browseFolder(const std::string& title) override;

 private:
  QPointer<QWidget> owner_;
};

// The dialog's filter text: "Hex Format(*.hex)" + "*.hex" -> "Hex Format(*.hex)";
// "Support(*.bin;*.hex)" + "*.bin;*.hex" -> "Support(*.bin *.hex)"; "Any" + "*.*" -> "Any (*.*)".
QString qtFilter(const FileDialog& dialog);

// Gives a file dialog a size at which its detail columns (size, type, date)
// show whole.
void sizeFileDialog(QFileDialog& dialog);

}  // namespace tolvar::qt
