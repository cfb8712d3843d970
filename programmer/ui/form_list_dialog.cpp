/*
 * Lays out dialog 170 and ties its buttons to loading, printing and saving a form. The public
 * formText is the state they share: loading hands it to the builder to fill, while printing and
 * saving read it directly and not the view's copy. The view is created late, by the first
 * exchangeData, which the first show triggers. Nothing is drawn here; the view and the form_render
 * functions do that.
 */
#include "programmer/ui/form_list_dialog.h"

#include <QPrintDialog>
#include <QPrinter>

#include "programmer/ui/form_render.h"

namespace tolvar::programmer::qt {

using tolvar::qt::ControlKind;

// The four buttons are 60 units wide and start 70 apart (94, 164, 234, 304). The frame's rectangle
// is repeated as the fallback in exchangeData, so change both together.
tolvar::qt::DialogTemplate formListDialogTemplate() {
  return {170,
          "ZPF Form List",
          "MS Shell Dlg",
          8,
          460,
          300,
          {
              {kIdFormFrame, ControlKind::Static, "", 7, 7, 446, 262, tolvar::qt::kSunken},
              {kIdFormLoad, ControlKind::PushButton, "Load *.ZPF", 94, 278, 60, 14},
              {kIdFormPrint, ControlKind::PushButton, "Print", 164, 278, 60, 14},
              {kIdFormPicture, ControlKind::PushButton, "Save Picture", 234, 278, 60, 14},
              {2, ControlKind::PushButton, "Cancel", 304, 278, 60, 14},
          }};
}

FormListDialog::FormListDialog(Ui& ui, Shell& shell, Builder builder, Captions captions, QWidget* parent)
    : TemplateDialog(formListDialogTemplate(), parent), ui_(ui), shell_(shell), builder_(std::move(builder)) {
  onCommand(kIdFormLoad, [this] { onLoad(); });
  onCommand(kIdFormPrint, [this] { onPrint(); });
  onCommand(kIdFormPicture, [this] { onSavePicture(); });
  onCommand(2, [this] { reject(); });
  // Without a lookup function, or for an id it has no text for, the template's English caption
  // stays. The title uses the dialog's own number, 170, as its id.
  if (captions) {
    if (auto t = captions(170)) setWindowTitle(QString::fromStdString(*t));
    for (int id : {2, int(kIdFormLoad), int(kIdFormPrint), int(kIdFormPicture)})
      if (auto t = captions(id)) setControlText(id, QString::fromStdString(*t));
  }
}

void FormListDialog::showEvent(QShowEvent* event) {
  exchangeData();
  TemplateDialog::showEvent(event);
}

void FormListDialog::exchangeData() {
  // This runs at every show and after every load, but the view is built only once. Later calls
  // therefore leave its text alone, which is why onLoad sets the text itself.
  if (!formView_) {
    QWidget* frame = control(kIdFormFrame);
    const QRect place = frame ? frame->geometry() : dluRect(7, 7, 446, 262);
    if (frame) frame->hide();
    formView_ = new FormView(this);
    formView_->setObjectName(QStringLiteral("1093"));
    formView_->setGeometry(place);
    formView_->show();
    formView_->setText(QString::fromStdString(formText));
  }
}

void FormListDialog::onLoad() {
  FileDialog dialog;
  dialog.filters = {{"Project Format(*.zpf)", "*.zpf"}};
  dialog.mustExist = true;
  auto path = ui_.openFile(dialog);
  if (!path) return;
  if (builder_) builder_(formText, *path);
  exchangeData();
  if (!formText.empty()) formView_->setText(QString::fromStdString(formText));
  formView_->viewport()->update();
}

void FormListDialog::onPrint() {
  QPrinter printer(QPrinter::HighResolution);
  QPrintDialog dialog(&printer, this);
  // The form is painted as a single page, so a selection, a page range or collating would have no
  // meaning.
  dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
  dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
  dialog.setOption(QAbstractPrintDialog::PrintCollateCopies, false);
  dialog.setPrintRange(QAbstractPrintDialog::AllPages);
  if (dialog.exec() != QDialog::Accepted) return;
  printTo(printer);
}

void FormListDialog::printTo(QPrinter& printer) { printForm(printer, QString::fromStdString(formText)); }

void FormListDialog::onSavePicture() {
  FileDialog dialog;
  dialog.filters = {{"Bitmap Format(*.bmp)", "*.bmp"}};
  dialog.defaultExtension = "bmp";
  dialog.confirmOverwrite = true;
  auto path = ui_.saveFile(dialog);
  if (!path) return;
  // Any result but 0 is an error code; the picture is opened only once it has been written.
  if (saveFormPicture(QString::fromStdString(formText), *path) != 0) return;
  shell_.open(*path);
}

}  // namespace tolvar::programmer::qt
