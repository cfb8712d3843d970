/*
 * Builds the off-line settings dialog from a coded template and keeps its controls in step with an
 * OfflineModeForm. A user's change goes from the control to a form handler, after which showForm
 * copies the form's whole state back, so a text or check state the form altered shows at once. The
 * constructor sets captions and input limits first, then initialises and shows the form, and binds
 * the controls last.
 */
#include "programmer/ui/offline_mode_dialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QValidator>

#include "programmer/ui/hex_digit_edit.h"

namespace tolvar::programmer::qt {

using tolvar::qt::ControlKind;
using tolvar::qt::DialogTemplate;

namespace {

// Upper case for everything that reaches the edit, typed or pasted.
class UpperCaseValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // The line edit hands its text over by reference, so rewriting it here changes what the field
  // takes: "1a2b" becomes "1A2B". The answer is Acceptable for any text, so this validator rejects
  // nothing.
  State validate(QString& input, int&) const override {
    input = input.toUpper();
    return Acceptable;
  }
};

DialogTemplate makeOfflineModeDialog() {
  using K = ControlKind;
  // Positions and sizes are in dialog units. The rows indented to x = 22 are the ones that depend
  // on the serial number box above them.
  return DialogTemplate{kOfflineDialog, "Set Max Counter & Serial Number", "Tahoma", 9, 196, 156,
                    {
                        {kIdLabelMaxCounter, K::Static, "Max Counter", 10, 11, 64, 9},
                        {kIdMaxCounter, K::Edit, "", 78, 9, 60, 12},
                        {kIdSerialEnable, K::CheckBox, "Enable SerialNumber", 10, 29, 120, 10},
                        {kIdLabelString, K::Static, "String", 22, 46, 52, 9},
                        {kIdSerialString, K::Edit, "", 78, 44, 106, 12},
                        {kIdLabelNumber, K::Static, "Number", 22, 63, 52, 9},
                        {kIdSerialNumber, K::Edit, "", 78, 61, 60, 12},
                        {kIdAutoIncrement, K::CheckBox, "Auto Increment Number", 22, 79, 120, 10},
                        {kIdLabelStart, K::Static, "Start Address", 22, 96, 52, 9},
                        {kIdSerialStart, K::Edit, "", 78, 94, 60, 12},
                        {kIdLabelEnd, K::Static, "End Address", 22, 113, 52, 9},
                        {kIdSerialEnd, K::Edit, "", 78, 111, 60, 12, tolvar::qt::kReadOnly},
                        {kIdOfflineOk, K::DefPushButton, "Ok", 42, 134, 50, 14},
                        {kIdOfflineCancel, K::PushButton, "Cancel", 104, 134, 50, 14},
                    }};
}

}  // namespace

const DialogTemplate& offlineModeDialogTemplate() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const DialogTemplate d = makeOfflineModeDialog();
  return d;
}

OfflineModeDialog::OfflineModeDialog(const Programmer& programmer, OfflineModeForm& form, QWidget* parent)
    : TemplateDialog(offlineModeDialogTemplate(), parent), form_(form) {
  // Captions: the part before the first '|'; OK's tool tip is the part after it.
  if (auto t = programmer.findText(kTextOfflineCaption)) applyCaption(0, *t);
  for (int id : {kIdOfflineCancel, kIdOfflineOk, kIdLabelMaxCounter, kIdLabelString, kIdLabelNumber, kIdLabelStart,
                 kIdLabelEnd, kIdSerialEnable, kIdAutoIncrement})
    if (auto t = programmer.findText(uint16_t(id))) applyCaption(id, *t);
  // The test for '|' matters: without one, npos + 1 wraps to 0 and the whole caption would become
  // the tip. "Ok|Save" gives the tip "Save".
  if (auto t = programmer.findText(kIdOfflineOk); t && t->find('|') != std::string::npos)
    control(kIdOfflineOk)->setToolTip(QString::fromStdString(t->substr(t->find('|') + 1)));

  as<QLineEdit>(kIdSerialString)->setMaxLength(int(kSerialStringBytes));
  for (int id : {kIdSerialStart, kIdSerialNumber, kIdSerialEnd}) {
    auto* edit = as<QLineEdit>(id);
    HexDigitEdit::attach(edit);
    edit->setValidator(new UpperCaseValidator(edit));
  }
  // Eight hexadecimal digits are exactly 32 bits. The end address needs no limit because its edit
  // is read-only.
  as<QLineEdit>(kIdSerialStart)->setMaxLength(kHexFieldDigits);
  as<QLineEdit>(kIdSerialNumber)->setMaxLength(kHexFieldDigits);

  // Runs before the bindings below exist, so filling the fields for the first time cannot call the
  // handlers a second time.
  form_.initialize();
  showForm();

  forwardEdit(kIdMaxCounter, &OfflineModeForm::onMaxCounterChanged);
  forwardEdit(kIdSerialStart, &OfflineModeForm::onStartAddressChanged);
  forwardEdit(kIdSerialNumber, &OfflineModeForm::onSerialNumberChanged);
  forwardEdit(kIdSerialString, &OfflineModeForm::onSerialStringChanged);
  onCommand(kIdSerialEnable, [this] {
    form_.onSerialEnableClicked(as<QCheckBox>(kIdSerialEnable)->isChecked());
    showForm();
  });
  onCommand(kIdAutoIncrement, [this] {
    form_.onAutoIncrementClicked(as<QCheckBox>(kIdAutoIncrement)->isChecked());
    showForm();
  });
  // The form is shown again before the result is acted on, because a refusal has changed a field
  // and the user must see the new value in the open dialog.
  onCommand(kIdOfflineOk, [this] {
    bool ok = form_.onOk();
    showForm();
    if (ok) accept();
  });
  // Only closes the dialog; nothing here takes back what the handlers have already written to the
  // settings.
  onCommand(kIdOfflineCancel, [this] { reject(); });
}

// The handler is a member pointer, so one binding serves all four editable fields. It receives the
// complete text as UTF-8, not the single edit.
void OfflineModeDialog::forwardEdit(int id, void (OfflineModeForm::*handler)(const std::string&)) {
  onCommand(id, [this, id, handler] {
    (form_.*handler)(as<QLineEdit>(id)->text().toStdString());
    showForm();
  });
}

void OfflineModeDialog::showForm() {
  auto put = [this](int id, const std::string& text) {
    auto* edit = as<QLineEdit>(id);
    const QString t = QString::fromStdString(text);
    // setText moves the cursor to the end, so an unchanged field is left alone; otherwise typing
    // in the middle of a text would throw the cursor out of place.
    if (edit->text() == t) return;
    // Keeps the form's own text from coming back as a user change and running the handler again.
    QSignalBlocker block(edit);
    edit->setText(t);
  };
  put(kIdMaxCounter, form_.maxCounterText);
  put(kIdSerialString, form_.serialStringText);
  put(kIdSerialNumber, form_.serialNumberText);
  put(kIdSerialStart, form_.startAddressText);
  put(kIdSerialEnd, form_.endAddressText);
  for (auto [id, on] : {std::pair{kIdSerialEnable, form_.serialEnabled}, std::pair{kIdAutoIncrement, form_.autoIncrement}}) {
    QSignalBlocker block(control(id));
    as<QCheckBox>(id)->setChecked(on);
  }
  const bool fields = form_.serialFieldsEnabled();
  // The enabling box itself is not in this list, so it can still be ticked when the fields are
  // off.
  for (int id : {kIdSerialString, kIdSerialStart, kIdSerialEnd, kIdSerialNumber, kIdAutoIncrement})
    control(id)->setEnabled(fields);
}

bool OfflineModeDialog::run() { return exec() == QDialog::Accepted; }

}  // namespace tolvar::programmer::qt
