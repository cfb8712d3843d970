// Off-line mode: the rules of the settings dialog (every field writes into
// `offlineSettings` as it changes) and Update Programmer, which stores the
// header and the code in the adapter and verifies the code with command 33.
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
enum OfflineText : uint16_t {
  kTextOfflineCaption = 168,
  kTextChecksumFailed = 1100,
  kTextNoAdapter = 1110,
  kTextFail = 1119,
  kTextFileSizeZero = 1124,
  kTextPass = 1104,
  kTextProgrammerOk = 1132,
  kTextProgrammerFailed = 1133,
  kTextComparing = 1134,
};
enum OfflineCommand : uint8_t { kCmdReadOfflineCode = 33 };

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
  // The firmware check in mode 0; true only when the adapter's firmware
  // matches (and the operation may go on).
  std::function<bool(int mode)> checkFirmware;
  // Shows dialog 168 over the form, modally; true when closed with OK.
  std::function<bool(OfflineModeForm& form)> askSettings;
  // True while a firmware update runs: the adapter is the update's, and a
  // click does nothing (as while an operation runs).
  std::function<bool()> updateRunning;
};

// Our own line beside text 1133 when the stored code could not be read back:
// the job is then not verified, so the operation fails.
inline constexpr const char* kStoredReadBackFailedText =
    "Reading the stored code back from Brisa failed: it is not verified.";

// The step at which Update Programmer ended.
enum class OfflineStep {
  Done,           // "Update Programmer ok !"
  Busy,           // another operation or a firmware update runs
  Connect,        // no adapter ("Brisa is not exist !")
  FirmwareCheck,  // the check failed or found another firmware
  Cancelled,      // dialog 168 closed without OK
  EmptyCode,      // "File size is zero !"
  Header,         // command 27
  TooLarge,       // the code is larger than the part; not sent
  Code,           // command 28
  ReadBack,       // command 33 did not deliver the stored code
  Compare,        // the stored code differs ("Checksum failed !")
  Close,          // the adapter did not close
  Quit,           // the application is quitting; no result box
};

// How Update Programmer ended.
using OfflineModeResult = OperationResult<OfflineStep>;

// The steps of Update Programmer over the main window's state. Passed only
// when "Update Programmer ok !" was shown.
class OfflineMode {
 public:
  OfflineMode(Programmer& programmer, OfflineModeServices services);
  // The click handler of 1017.
  OfflineModeResult run();

 private:
  void showPath(const std::string& text);
  Programmer& p_;
  OfflineModeServices s_;
};

// Puts Update Programmer into the main window's handler map for 1017. The
// services must outlive the programmer's use of the handler.
void installOfflineMode(Programmer& programmer, OfflineModeServices services);

}  // namespace tolvar::programmer
