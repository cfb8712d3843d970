// FormListDialog, "ZPF Form List" (dialog 170): shows the request form in a
// FormView and offers "Load *.ZPF", "Print" and "Save Picture".
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "platform/qt/template_dialog.h"
#include "platform/shell.h"
#include "platform/ui.h"
#include "programmer/ui/form_view.h"

class QPrinter;

namespace tolvar::programmer::qt {

enum FormListId : int { kIdFormLoad = 1090, kIdFormPrint = 1091, kIdFormPicture = 1088, kIdFormFrame = 1093 };

class FormListDialog : public tolvar::qt::TemplateDialog {
 public:
  // Builds the form of a project file into the text (the owner's builder).
  using Builder = std::function<void(std::string& formText, const std::string& path)>;
  // A caption of the text table by id; none when the table lacks it.
  using Captions = std::function<std::optional<std::string>(int id)>;

  FormListDialog(Ui& ui, Shell& shell, Builder builder, Captions captions = {}, QWidget* parent = nullptr);

  // The form text; set it before the dialog is shown.
  std::string formText;
  FormView* formView() const { return formView_; }

  // The dialog's initialisation: the view takes the frame's place and the text.
  void showEvent(QShowEvent* event) override;
  void exchangeData();

  // The buttons.
  void onLoad();
  void onPrint();
  void onSavePicture();
  // Prints on a printer already chosen (the print dialog's result).
  void printTo(QPrinter& printer);

 private:
  Ui& ui_;
  Shell& shell_;
  Builder builder_;
  FormView* formView_ = nullptr;
};

tolvar::qt::DialogTemplate formListDialogTemplate();

}  // namespace tolvar::programmer::qt
