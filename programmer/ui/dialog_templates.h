// The control tables of the programmer's own dialogs: main dialog 102, area
// dialog 146 and about box 100, in dialog units.
#pragma once
#include "platform/qt/template_dialog.h"

namespace tolvar::programmer::qt {

// Controls without an id of their own in the main dialog that the window
// still addresses.
inline constexpr int kIdBanner = 151;
inline constexpr int kIdAboutIcon = 128;
inline constexpr int kIdAboutName = 1085;
inline constexpr int kIdAreaAp = 1043;
inline constexpr int kIdAreaIap = 1044;
inline constexpr int kIdAreaAddressLabel = 1045;
inline constexpr int kIdAreaAddress = 1011;
inline constexpr int kIdClearBuffer = 1150;

const tolvar::qt::DialogTemplate& mainDialogTemplate();
const tolvar::qt::DialogTemplate& areaDialogTemplate();
const tolvar::qt::DialogTemplate& aboutDialogTemplate();

}  // namespace tolvar::programmer::qt
