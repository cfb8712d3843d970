/*
 * Asks where a loaded file goes and returns the answer as an AreaChoice; the second class fills
 * the about box. While the dialog is open, the command handlers keep area and clearBuffer current.
 * The address is read from the edit only on OK, so run() builds its result after exec() has
 * returned.
 */
#include "programmer/ui/area_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "platform/resources.h"
#include "programmer/ui/dialog_templates.h"
#include "programmer/ui/hex_digit_edit.h"
#include "programmer/ui/text_setters.h"

namespace tolvar::programmer::qt {

AreaDialog::AreaDialog(const Programmer& programmer, uint32_t preset, QWidget* parent)
    : TemplateDialog(areaDialogTemplate(), parent) {
  setCaption(*this, programmer, kTextAreaTitle, true);
  for (int id : {kIdAreaAp, kIdAreaIap, kIdAreaAddressLabel}) setCaption(*this, programmer, uint16_t(id), false);
  auto* edit = as<QLineEdit>(kIdAreaAddress);
  HexDigitEdit::attach(edit);
  edit->setText(QString::number(preset, 16).toUpper());
  as<QRadioButton>(kIdAreaAp)->setChecked(true);
  as<QCheckBox>(kIdClearBuffer)->setChecked(true);
  clearBuffer = 1;
  // Matches the AP button checked above: the address edit starts disabled.
  applyArea(0);
  onCommand(kIdAreaAp, [this] { applyArea(0); });
  onCommand(kIdAreaIap, [this] { applyArea(1); });
  onCommand(kIdClearBuffer, [this] { clearBuffer = as<QCheckBox>(kIdClearBuffer)->isChecked() ? 1 : 0; });
  onCommand(1, [this] { accept(); });
  onCommand(2, [this] { reject(); });
}

void AreaDialog::applyArea(int newArea) {
  area = newArea;
  as<QLineEdit>(kIdAreaAddress)->setEnabled(area == 1);
}

void AreaDialog::accept() {
  // The edit holds hex, as the constructor wrote it: a preset of 4096 shows as 1000. With AP
  // chosen, the text is ignored and the address is 0.
  address = area == 1 ? parseHexPrefix(as<QLineEdit>(kIdAreaAddress)->text().toStdString()) : 0;
  TemplateDialog::accept();
}

std::optional<AreaChoice> AreaDialog::run() {
  if (exec() != QDialog::Accepted) return std::nullopt;
  return AreaChoice{clearBuffer != 0, address};
}

CAboutDlg::CAboutDlg(const Programmer& programmer, QWidget* parent) : TemplateDialog(aboutDialogTemplate(), parent) {
  if (auto name = programmer.findText(kTextTitle)) setControlText(kIdAboutName, QString::fromStdString(*name));
  // Without the resource the label gets no picture and the box still opens.
  if (auto icon = ownResource("ICON", 128)) {
    QPixmap pixmap;
    pixmap.loadFromData(icon->data(), uint(icon->size()), "PNG");
    as<QLabel>(kIdAboutIcon)->setPixmap(pixmap);
  }
  onCommand(1, [this] { accept(); });
}

}  // namespace tolvar::programmer::qt
