/*
 * Shows message boxes and file dialogs through Qt and translates between the port's plain types
 * and Qt's. Each call builds a modal dialog, blocks until the user is done and returns an answer,
 * a path or nothing. Both file dialogs take their filter text from qtFilter and their size from
 * sizeFileDialog.
 */
#include "platform/qt/qt_ui.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>

namespace tolvar::qt {

Answer QtUi::messageBox(const MessageBox& box) {
  // owner_ is a QPointer, so it turns null once the window is destroyed, and the box then opens
  // without a parent.
  QMessageBox mb(box.owned ? owner_.data() : nullptr);
  mb.setText(QString::fromStdString(box.text));
  mb.setWindowTitle(QString::fromStdString(box.caption));
  // Without this Qt guesses the format, and a text with something like a tag in it could be shown
  // as rich text.
  mb.setTextFormat(Qt::PlainText);
  switch (box.icon) {
    case Icon::None: mb.setIcon(QMessageBox::NoIcon); break;
    case Icon::Error: mb.setIcon(QMessageBox::Critical); break;
    case Icon::Warning: mb.setIcon(QMessageBox::Warning); break;
    case Icon::Information: mb.setIcon(QMessageBox::Information); break;
    case Icon::Question: mb.setIcon(QMessageBox::Question); break;
  }
  std::vector<std::pair<QPushButton*, Answer>> buttons;
  auto add = [&](QMessageBox::StandardButton b, Answer a) { buttons.push_back({mb.addButton(b), a}); };
  switch (box.buttons) {
    case Buttons::Ok: add(QMessageBox::Ok, Answer::Ok); break;
    case Buttons::OkCancel:
      add(QMessageBox::Ok, Answer::Ok);
      add(QMessageBox::Cancel, Answer::Cancel);
      break;
    case Buttons::YesNo:
      add(QMessageBox::Yes, Answer::Yes);
      add(QMessageBox::No, Answer::No);
      break;
    case Buttons::YesNoCancel:
      add(QMessageBox::Yes, Answer::Yes);
      add(QMessageBox::No, Answer::No);
      add(QMessageBox::Cancel, Answer::Cancel);
      break;
  }
  // The index counts buttons in the order they were added, so 1 in a YesNoCancel box is No. An
  // index out of range leaves the choice to Qt.
  if (box.defaultButton >= 0 && size_t(box.defaultButton) < buttons.size())
    mb.setDefaultButton(buttons[size_t(box.defaultButton)].first);
  mb.exec();
  for (auto& [b, a] : buttons)
    if (mb.clickedButton() == b) return a;
  // Closed without a button: the box's cancel answer.
  if (box.buttons == Buttons::YesNo) return Answer::No;
  if (box.buttons == Buttons::Ok) return Answer::Ok;
  return Answer::Cancel;
}

void QtUi::beep(Sound) { QApplication::beep(); }

QString qtFilter(const FileDialog& dialog) {
  QStringList parts;
  for (const auto& [desc, patterns] : dialog.filters) {
    // The dialog takes the patterns from the text's last parenthesised group,
    // separated by blanks. A description that already shows its patterns
    // keeps them in its own place; any other gets them appended.
    QString p = QString::fromStdString(patterns);
    p.replace(';', ' ');
    QString text = QString::fromStdString(desc);
    // For "Support(*.bin;*.hex)" the parenthesis is at 7 of 20 characters, so mid(8, 11) yields
    // "*.bin;*.hex". With its semicolon made a blank it equals p, the text is cut to "Support",
    // and the group is put back in blank-separated form.
    const qsizetype open = text.lastIndexOf('(');
    QString shown = open >= 0 && text.endsWith(')') ? text.mid(open + 1, text.size() - open - 2) : QString();
    shown.replace(';', ' ');
    if (shown == p) text.truncate(open);
    else text += ' ';
    parts << text + "(" + p + ")";
  }
  // Qt separates the filters of one dialog by two semicolons.
  return parts.join(";;");
}

void sizeFileDialog(QFileDialog& fd) {
  // Wide enough for a long name beside the size, type and date columns.
  const QFontMetrics fm(fd.font());
  // expandedTo takes the larger value in each direction, so the dialog does not get smaller than
  // its size hint. An average width of 7 and a height of 16 pixels ask for at least 980 by 448.
  fd.resize(fd.sizeHint().expandedTo(QSize(fm.averageCharWidth() * 140, fm.height() * 28)));
  // The detail columns are as wide as what they show; the name takes the rest.
  for (QTreeView* details : fd.findChildren<QTreeView*>()) {
    QHeaderView* header = details->header();
    for (int column = 1; column < header->count(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    // A stretching last section would compete with the name column for the spare width.
    header->setStretchLastSection(false);
  }
}

std::optional<std::string> QtUi::openFile(const FileDialog& dialog) {
  QFileDialog fd(owner_, QString::fromStdString(dialog.title), QString::fromStdString(dialog.initialPath),
                 qtFilter(dialog));
  fd.setAcceptMode(QFileDialog::AcceptOpen);
  fd.setFileMode(QFileDialog::ExistingFile);
  sizeFileDialog(fd);
  if (fd.exec() != QDialog::Accepted || fd.selectedFiles().isEmpty()) return std::nullopt;
  return fd.selectedFiles().first().toStdString();
}

std::optional<std::string> QtUi::saveFile(const FileDialog& dialog) {
  QFileDialog fd(owner_, QString::fromStdString(dialog.title), QString::fromStdString(dialog.initialPath),
                 qtFilter(dialog));
  sizeFileDialog(fd);
  // The file mode is left alone here, unlike in openFile, so a name that does not exist yet can be
  // entered.
  fd.setAcceptMode(QFileDialog::AcceptSave);
  // Qt appends this to a name typed without a suffix: "out" with "hex" becomes "out.hex".
  fd.setDefaultSuffix(QString::fromStdString(dialog.defaultExtension));
  if (!dialog.confirmOverwrite) fd.setOption(QFileDialog::DontConfirmOverwrite);
  if (fd.exec() != QDialog::Accepted || fd.selectedFiles().isEmpty()) return std::nullopt;
  return fd.selectedFiles().first().toStdString();
}

std::optional<std::string> QtUi::browseFolder(const std::string& title) {
  // Qt returns an empty string when the user cancels.
  QString dir = QFileDialog::getExistingDirectory(owner_, QString::fromStdString(title));
  if (dir.isEmpty()) return std::nullopt;
  return dir.toStdString();
}

}  // namespace tolvar::qt
