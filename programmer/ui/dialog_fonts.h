// The faces the dialog templates name. Debian ships Tahoma with its Windows
// fonts package outside the font configuration's folders; the programmer
// adds it to its own font list when the system does not know the face.
#pragma once

namespace tolvar::programmer::qt {

// Call once after the QApplication exists, before the first dialog.
void loadDialogFonts();

}  // namespace tolvar::programmer::qt
