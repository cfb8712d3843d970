// The programmer's main window without its widgets: the state of every
// control the sequences read and write, and the operations on it. The Qt
// dialog (programmer/ui) shows this state and forwards the user's actions;
// the tolvar command and the tests drive it headless.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hexedit/hex_view_port.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "programmer/project/project_file.h"
#include "programmer/shell/current_part.h"

namespace tolvar::programmer {

// Control ids of the main dialog that the sequences address.
enum ControlId : int {
  kIdExit = 2,
  kIdPartList = 1002,
  kIdUserDefine = 1005,
  kIdWholeChip = 1009,
  kIdLoadFile = 1013,
  kIdInsertIsp = 1014,
  kIdUpdateTarget = 1016,
  kIdUpdateProgrammer = 1017,
  kIdSaveZpf = 1018,
  kIdHexView = 1022,
  kIdFirstOption = 1026,
  kIdPanePath = 1046,
  kIdPaneSize = 1047,
  kIdPaneChecksum = 1048,
  kIdSeriesList = 1104,
  kIdIwdgEdit = 1106,
  kIdAutoReload = 1149,
};

struct ComboEntry {
  std::string text;
  uint32_t data = 0;
};

// A combo box's entries, selection and enabled state.
struct ComboModel {
  std::vector<ComboEntry> entries;
  int selected = -1;
  bool enabled = true;
};

struct OptionCheckBox {
  int index = 0;     // option-byte index
  uint8_t mask = 0;
  bool enabled = false;
  bool checked = false;
  std::string caption;
  std::string tip;
};

// What the area dialog answers.
struct AreaChoice {
  bool clearBuffer = true;
  uint32_t address = 0;  // 0 for the AP area
};

// The window side of the main dialog, for what only the window can do.
class ProgrammerView {
 public:
  virtual ~ProgrammerView() = default;
  // The state changed: show lists, options, panes and button states again.
  virtual void refresh() {}
  // The area dialog, preset to an address; none when cancelled.
  virtual std::optional<AreaChoice> askArea(uint32_t preset) {
    (void)preset;
    return AreaChoice{};
  }
  // Progress bar in pane 1046 (0..100; negative erases it).
  virtual void drawProgress(int percent) { (void)percent; }
  // Handles pending window messages; false when the application is quitting.
  virtual bool pumpMessages() { return true; }
  virtual void repaint() {}
};

}  // namespace tolvar::programmer
