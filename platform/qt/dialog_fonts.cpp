#include "platform/qt/dialog_fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QStringList>

#include "platform/fonts.h"
#include "platform/paths.h"

namespace tolvar::qt {

namespace {

// Those of the faces the font list has, in order.
QStringList present(std::initializer_list<const char*> faces) {
  QStringList found;
  for (const char* face : faces)
    if (QFontDatabase::hasFamily(face)) found << face;
  return found;
}

}  // namespace

void loadDialogFonts() {
  if (!QFontDatabase::hasFamily("Tahoma"))
    for (const auto& file : dialogFontFiles())
      QFontDatabase::addApplicationFont(QString::fromStdString(utf8FromPath(file)));
  // A sans-serif face of the system in place of one the dialogs name, not
  // the toolkit's first family, which may be a serif or a symbol face.
  const QStringList sans =
      present({"Tahoma", "Segoe UI", "Microsoft Sans Serif", "Arial", "DejaVu Sans", "Liberation Sans"});
  // Faces Windows always has, where this system lacks them: faces of the
  // same widths first (Liberation and Croscore's), so text fits as laid out.
  const struct {
    const char* face;
    QStringList standIns;
  } missing[] = {
      {"Tahoma", sans},
      {"Arial", present({"Liberation Sans", "Arimo"}) + sans},
      {"Courier New", present({"Liberation Mono", "Cousine", "DejaVu Sans Mono"}) +
                          QStringList{QFontDatabase::systemFont(QFontDatabase::FixedFont).family()}},
  };
  for (const auto& [face, standIns] : missing)
    if (!QFontDatabase::hasFamily(face)) QFont::insertSubstitutions(face, standIns);
  for (const char* face : {"MS Shell Dlg", "MS Shell Dlg 2"}) {
    const std::string substitute = systemFontSubstitute(face);
    if (!substitute.empty()) QFont::insertSubstitutions(face, QStringList{QString::fromStdString(substitute)} + sans);
  }
}

}  // namespace tolvar::qt
