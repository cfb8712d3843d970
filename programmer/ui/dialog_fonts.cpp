/*
 * Adds two Tahoma files from Wine's font folder to the application's fonts, unless the family is
 * already known.
 */
#include "programmer/ui/dialog_fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace tolvar::programmer::qt {

void loadDialogFonts() {
  if (QFontDatabase::families().contains("Tahoma")) return;
  for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
    QFontDatabase::addApplicationFont(file);
}

}  // namespace tolvar::programmer::qt
