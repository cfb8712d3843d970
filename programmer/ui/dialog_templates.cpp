/*
 * Builds the control tables of three dialogs and hands out references to them. A dialog starts
 * with its id, caption, font face, font size, width and height, followed by its controls. A
 * control row gives id, kind, caption, x, y, width and height, then optional flags and, for the
 * custom control, a class name. Several rows share the id -1, so that id does not single out a
 * control.
 */
#include "programmer/ui/dialog_templates.h"

namespace tolvar::programmer::qt {

using tolvar::qt::ControlKind;
using tolvar::qt::DialogTemplate;
using K = ControlKind;
using namespace tolvar::qt;  // control flags

namespace {

DialogTemplate makeMainDialog() {
  DialogTemplate d{102, "Tolvar_Programmer", "Tahoma", 9, 375, 314, {}};
  auto& c = d.controls;
  // Each group box stands before the controls inside it. Box 1054, for example, spans x 14 to 133
  // and y 95 to 122, around label 1055 and combo 1010.
  c = {
      {kIdBanner, K::Bitmap, "", 0, 0, 433, 29},
      {1049, K::GroupBox, "MCU Series", 6, 30, 101, 26},
      {1104, K::ComboDropDown, "", 12, 40, 91, 80, kSorted | kVScroll},
      {1050, K::GroupBox, "MCU Part No", 111, 30, 118, 26},
      {1002, K::ComboList, "", 116, 40, 109, 66, kVScroll},
      {1013, K::PushButton, "Load File", 232, 30, 58, 18},
      {1016, K::PushButton, "Update Target", 293, 30, 77, 18},
      {1018, K::PushButton, "Save *.ZPF", 232, 50, 58, 18},
      {1017, K::PushButton, "Update Programmer", 293, 49, 77, 18},
      {1052, K::GroupBox, "Programming Area", 6, 59, 223, 26},
      {1005, K::RadioButton, "User Define", 16, 70, 51, 10, kDisabled},
      {-1, K::Static, "Address : 0x", 72, 70, 38, 10},
      {1097, K::Edit, "", 112, 69, 22, 10, kDisabled},
      {1009, K::RadioButton, "Whole-chip", 161, 69, 51, 10},
      {2, K::PushButton, "Exit", 232, 70, 58, 17},
      {1014, K::PushButton, "Insert ISP-code", 293, 69, 77, 18, kDisabled},
      {1053, K::GroupBox, "H/W Option Setting", 6, 86, 364, 68},
      {1054, K::GroupBox, "ISP-memory", 14, 95, 119, 27},
      {1055, K::Static, "Set :", 16, 107, 19, 10},
      {1010, K::ComboList, "", 35, 106, 92, 79, kDisabled | kVScroll},
      {1056, K::GroupBox, "IAP-memory", 14, 124, 119, 26},
      {1057, K::Static, "Set :", 19, 136, 15, 8},
      {1038, K::ComboList, "", 34, 134, 38, 68, kDisabled | kVScroll},
      {1058, K::Static, "IAPLB :", 74, 136, 22, 8},
      {1012, K::Edit, "", 97, 134, 31, 12, kDisabled},
      {-1, K::GroupBox, "BOOT_MS", 139, 95, 84, 27},
      {1099, K::ComboList, "", 145, 106, 73, 41, kDisabled | kVScroll},
      {-1, K::GroupBox, "IWDGCNT", 139, 124, 84, 26},
      {-1, K::Static, "0x", 146, 136, 8, 8},
      {1106, K::Edit, "", 156, 135, 33, 12},
  };
  // Two columns of six check boxes: ids 1026 to 1031 at x 235 and 1032 to 1037 at x 312. With a
  // step of 8 the last row starts at 101 + 40 = 141 and ends at 149, inside group box 1053, which
  // ends at 154.
  for (int i = 0; i < 6; ++i) c.push_back({1026 + i, K::CheckBox, "", 235, 101 + 8 * i, 66, 8});
  for (int i = 0; i < 6; ++i) c.push_back({1032 + i, K::CheckBox, "", 312, 101 + 8 * i, 56, 8});
  // The first four rows are hidden and lie over the second check box column, so a change that
  // shows them must also deal with the check boxes underneath.
  const std::vector<ControlTemplate> rest = {
      {-1, K::Static, "IWDT_DIV", 334, 101, 32, 8, kHidden},
      {1041, K::ComboDropDown, "", 330, 110, 39, 77, kHidden | kDisabled | kVScroll},
      {-1, K::Static, "HWWIDL", 337, 107, 31, 8, kHidden},
      {1040, K::CheckBox, "", 342, 114, 14, 8, kHidden},
      {1059, K::GroupBox, "Binary Code Buffer", 6, 156, 364, 131},
      {1022, K::Custom, "", 11, 166, 354, 117, kSunken | kVScroll | kHScroll, "HEXEDIT10"},
      {1149, K::CheckBox, "Auto Reload Code", 299, 290, 69, 8},
      {1046, K::Static, "", 0, 300, 232, 13, kSunken | kCenterV},
      {1047, K::Static, "", 233, 300, 68, 13, kSunken | kCenterV},
      {1048, K::Static, "", 302, 300, 72, 13, kSunken | kCenterV},
  };
  c.insert(c.end(), rest.begin(), rest.end());
  return d;
}

DialogTemplate makeAreaDialog() {
  // AreaDialog binds ids 1 and 2 to accept() and reject(), so they must stay on OK and Cancel. The
  // address label and edit sit beside the IAP button because only that choice enables the edit.
  return DialogTemplate{146, "Select AP/IAP area", "Tahoma", 9, 186, 84,
                    {
                        {kIdAreaAp, K::RadioButton, "AP (Code)", 12, 10, 70, 10},
                        {kIdAreaIap, K::RadioButton, "IAP (Data)", 12, 26, 70, 10},
                        {kIdAreaAddressLabel, K::Static, "Address : 0x", 86, 27, 46, 10},
                        {kIdAreaAddress, K::Edit, "", 132, 25, 42, 12},
                        {kIdClearBuffer, K::CheckBox, "Clear Buffer", 12, 44, 80, 10},
                        {1, K::DefPushButton, "OK", 40, 62, 50, 14},
                        {2, K::PushButton, "Cancel", 96, 62, 50, 14},
                    }};
}

DialogTemplate makeAboutBox() {
  // The caption means "About Tolvar_Programmer" and the button "OK". CAboutDlg replaces the name
  // label when the programmer has a title text.
  return DialogTemplate{100, "關於 Tolvar_Programmer", "Tahoma", 9, 259, 49,
                    {
                        {kIdAboutIcon, K::Bitmap, "", 11, 14, 21, 20},
                        {kIdAboutName, K::Static, "Tolvar_Programmer", 40, 10, 150, 8},
                        {-1, K::Static, "Copyright (C) 2026", 40, 26, 160, 8},
                        {1, K::DefPushButton, "確定", 202, 7, 50, 14},
                    }};
}

}  // namespace

const DialogTemplate& mainDialogTemplate() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const DialogTemplate d = makeMainDialog();
  return d;
}

const DialogTemplate& areaDialogTemplate() {
  static const DialogTemplate d = makeAreaDialog();
  return d;
}

const DialogTemplate& aboutDialogTemplate() {
  static const DialogTemplate d = makeAboutBox();
  return d;
}

}  // namespace tolvar::programmer::qt
