// The faces the dialog templates, the pictures and the request form name
// ("Tahoma", "MS Shell Dlg", "Arial", "Courier New"), made to resolve as
// they do on Windows.
#pragma once

namespace tolvar::qt {

// Call once after the QApplication exists, before the first dialog:
// - Tahoma joins the programs' own font list from the system's file of it
//   when the system does not know the face (Linux keeps it with Wine's);
// - "MS Shell Dlg" and "MS Shell Dlg 2" take the face Windows' font
//   substitutes table names for them (Qt does not read that table; on Linux
//   the font configuration resolves them);
// - Tahoma, Arial and "Courier New", where the system lacks them, take a
//   face of the system with their widths (Liberation Sans or Arimo for
//   Arial, Liberation Mono or Cousine for "Courier New", so the form's
//   columns stay in line), else a sans-serif or monospaced one, never the
//   toolkit's first family, which may be a serif or a symbol face.
void loadDialogFonts();

}  // namespace tolvar::qt
