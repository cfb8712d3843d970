// Off-line mode on the window model: the rules of the settings dialog (every
// field writes into `offlineSettings` as it changes) and the Update
// Programmer button over the core operation (offline_operation.h).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/ui.h"
#include "programmer/link/adapter_driver.h"
#include "programmer/link/command_exchange.h"
#include "programmer/link/offline_header.h"
#include "programmer/link/offline_operation.h"
#include "programmer/shell/programmer.h"

namespace tolvar::programmer {

// Ids of dialog 168 and the texts Update Programmer shows.
enum OfflineDialogId : int {
  kOfflineDialog = 168,
  kIdMaxCounter = 1066,
  kIdSerialString = 1069,
  kIdSerialStart = 1074,
  kIdSerialNumber = 1075,
  kIdSerialEnd = 1076,
  kIdSerialEnable = 1136,
  kIdAutoIncrement = 1139,
  kIdOfflineOk = 1142,
  kIdOfflineCancel = 1143,
  kIdLabelMaxCounter = 1135,
  kIdLabelString = 1137,
  kIdLabelNumber = 1138,
  kIdLabelStart = 1140,
  kIdLabelEnd = 1141,
};
inline constexpr uint16_t kMaxCounterLimit = 65530;
inline constexpr size_t kSerialStringBytes = 12;
inline constexpr int kHexFieldDigits = 8;
// The prompts of the counter's data exchange.
inline constexpr const char* kCounterNotANumber = "Please enter a whole number.";
inline constexpr const char* kCounterOutOfRange = "Please enter a whole number between 0 and 65530.";

// "%X" scan: leading blanks, then hexadecimal digits; text that does not scan
// gives 0, a value past 32 bits stays at 0xFFFFFFFF.
uint32_t scanHex(const std::string& text);
// Eight upper-case digits with leading zeros.
std::string hexField(uint32_t value);

// The fields of dialog 168 and what each change does to `offlineSettings`.
// The dialog shows these texts and forwards every change; a handler that
// rewrites its field's text leaves the new text in the field (the dialog
// puts it back into the edit).
class OfflineModeForm {
 public:
  OfflineModeForm(OfflineSettings& settings, uint32_t capacity, Ui& ui);

  // The initial state: string empty, start address = serialAddress, number
  // 0, both boxes unchecked; every handler runs once.
  void initialize();

  void onSerialEnableClicked(bool checked);   // 1136
  void onAutoIncrementClicked(bool checked);  // 1139
  void onMaxCounterChanged(const std::string& text);    // 1066
  void onStartAddressChanged(const std::string& text);  // 1074
  void onSerialNumberChanged(const std::string& text);  // 1075
  void onSerialStringChanged(const std::string& utf8);  // 1069
  // OK: false (field rounded, beep) keeps the dialog open.
  bool onOk();

  // Edits 1069, 1074, 1076, 1075 and box 1139 are enabled with 1136.
  bool serialFieldsEnabled() const { return serialEnabled; }
  uint32_t highestStartAddress() const { return highest_; }

  // Field texts (UTF-8) and check states as the dialog shows them.
  std::string maxCounterText = "0";
  std::string serialStringText;
  std::string serialNumberText;
  std::string startAddressText;
  std::string endAddressText;
  bool serialEnabled = false;
  bool autoIncrement = false;

  OfflineSettings& settings;

 private:
  Ui& ui_;
  uint32_t highest_;
  uint32_t heldCounter_ = 0;  // the value the data exchange holds
};

// What Update Programmer needs besides the main window's state.
struct OfflineModeServices {
  AdapterDriver* driver = nullptr;
  Clock* clock = nullptr;
  // Shows the firmware prompt (mode 0) when the adapter runs other firmware.
  std::function<void(int mode)> showPrompt;
  // Shows dialog 168 over the form, modally; true when closed with OK.
  std::function<bool(OfflineModeForm& form)> askSettings;
  // True while a firmware update runs: the adapter is the update's, and a
  // click does nothing (as while an operation runs).
  std::function<bool()> updateRunning;
  // Cancels the operation (the window closes).
  const CancelToken* cancel = nullptr;
};

// The off-line settings that tolvar offline gives, as the dialog's rules take
// them: the counter capped at 65530, the serial area's start kept at most the
// part's size minus 16 and rounded down to a multiple of 4.
struct OfflineRequest {
  uint32_t maxCounter = 0;
  std::optional<std::string> serialString;  // UTF-8, stored in the ANSI code page
  std::optional<uint32_t> serialNumber;
  std::optional<uint32_t> serialAddress;    // default: the part's last 16 bytes
  bool autoIncrement = false;
};
OfflineSettings offlineSettingsFor(const OfflineRequest& request, const CurrentPart& part);

// Update Programmer (button 1017) on the window model: the operation of
// offline_operation.h with the part and code of the main window, dialog 168
// asked once the adapter is found, the events in the window's panes and
// boxes, and the firmware prompt offered on a mismatch.
class OfflineMode {
 public:
  OfflineMode(Programmer& programmer, OfflineModeServices services);
  // The click handler of 1017. Passed only when "Update Programmer ok !" was shown.
  OfflineModeResult run();

  // The same in three parts, for a window that runs the operation on another
  // thread: the job (none while busy; the window model is busy from here),
  // and the end, on the window's thread. The job's settings confirmation
  // shows dialog 168 through the window model.
  std::optional<OfflineJob> begin();
  void end(const OfflineJob& job, const OfflineModeResult& result);
  const OfflineModeServices& services() const { return s_; }

 private:
  Programmer& p_;
  OfflineModeServices s_;
};

// Puts Update Programmer into the main window's handler map for 1017. The
// services must outlive the programmer's use of the handler.
void installOfflineMode(Programmer& programmer, OfflineModeServices services);

}  // namespace tolvar::programmer
