// The HexEdit library entry: registers the hex view's window class
// "HEXEDIT10" with the loading program's registry.
#include "hexedit/widget/hex_edit_widget.h"
#include "platform/qt/window_class.h"

#ifdef _WIN32
#define HEXEDIT_EXPORT __declspec(dllexport)
#else
#define HEXEDIT_EXPORT __attribute__((visibility("default")))
#endif

extern "C" HEXEDIT_EXPORT int tolvar_register_window_classes(
    tolvar::qt::WindowClassRegistry* registry) {
  if (!registry) return 87;  // invalid parameter
  registry->add("HEXEDIT10", [](QWidget* parent) -> QWidget* { return new tolvar::hexedit::HexEditWidget(parent); });
  return 0;
}
