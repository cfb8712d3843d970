// The command exchange with the adapter: the command token, the status input
// report and its codes, the block transfer of feature reports, and the
// geometry of the progress bar drawn in pane 1046.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/brisa_protocol.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "programmer/link/adapter_driver.h"
#include "programmer/shell/programmer.h"

namespace tolvar::programmer {

// Block-transfer commands.
inline constexpr uint8_t kCmdProgramCode = brisa::kCmdProgram;
inline constexpr uint8_t kCmdOptionBytes = brisa::kCmdOptions;
inline constexpr uint8_t kCmdOfflineHeader = brisa::kCmdOfflineHeader;
inline constexpr uint8_t kCmdOfflineCode = brisa::kCmdOfflineCode;

inline constexpr uint32_t kStatusWaitMs = 4000;
inline constexpr size_t kBlockBytesPerReport = 128;
inline constexpr const char* kExchangeErrorCaption = "Error occured !";

struct StatusReport {
  uint8_t tokenEcho = 0;
  uint16_t code = 0;
  uint16_t millivolts = 0;
};

// What the exchange needs around it.
struct LinkContext {
  AdapterDriver& driver;
  Clock& clock;
  Ui& ui;
  ProgrammerView& view;
  // Text 1109 of the text table ("Completed"), for the progress bar.
  std::string completedText = "Completed";
  // How the last block transfer ended, for the operation's outcome: the
  // status report (none when no valid one came), otherwise the system error
  // code that stopped it, and whether the application is quitting.
  std::optional<StatusReport> lastStatus = std::nullopt;
  uint32_t lastError = 0;
  bool quitting = false;
};

// A fresh command token: the generator reseeded with the current time in
// seconds, then the low 8 bits of tick count x next value.
uint8_t makeToken(Clock& clock);
// Writes a fresh token to Ice +0x4021B and returns it.
uint8_t putFreshToken(AdapterDriver& driver, Clock& clock);

// Status codes (brisa::Status) and the voltage windows (millivolts, both
// bounds inside).
struct VoltageWindow {
  uint16_t lowMv, highMv;
  bool contains(uint16_t mv) const { return mv >= lowMv && mv <= highMv; }
};
inline constexpr VoltageWindow kTransferWindow{1800, 5500};  // block transfers, chip erase
inline constexpr VoltageWindow kLinkStartWindow{2000, 3600};  // command 37

// The fields of a status report (bytes after the report id); none when the
// report is too short to carry a status code.
std::optional<StatusReport> parseStatusReport(std::span<const uint8_t> bytes);

// The message for codes 1, 2 (outside the window) and 3; empty otherwise.
std::string statusMessage(const StatusReport& status, VoltageWindow window);

// Reads one status input report (input-report length from `HidDevice`) within
// 4000 ms; the bytes after the report id land in out. 0, 258 on time-out (the
// pending read is cancelled), or another system error code.
uint32_t readStatusReport(AdapterDriver& driver, Clock& clock, std::vector<uint8_t>& out);

// A status-reporting command: a fresh token, ICE_Send_Command (command, 1),
// then the status report.
struct CommandStatus {
  int sendResult = 0;     // of ICE_Send_Command
  uint32_t readResult = 0;  // of readStatusReport
  std::optional<StatusReport> status;  // none when no valid report came
  bool tokenMatches = false;
};
CommandStatus sendStatusCommand(AdapterDriver& driver, Clock& clock, uint8_t command);

// How an operation on the adapter ended: the step (Step::Done when it
// passed), the adapter command of that step, the status code the adapter
// answered when a valid report came, and the system error code otherwise.
template <class Step>
struct OperationResult {
  Step step = Step::Busy;
  uint8_t command = 0;
  std::optional<uint16_t> status = std::nullopt;
  uint32_t error = 0;
  bool passed() const { return step == Step::Done; }
  explicit operator bool() const { return passed(); }
};

// Streams a block to the adapter as 128-byte feature reports after ICE_Write
// and reads the status report. 1 on success, 0 on failure.
int sendBlock(LinkContext& link, uint8_t command, std::span<const uint8_t> data, uint32_t address);

// ---- Progress bar ----------------------------------------------------------

struct PaneRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// What DrawProgress paints into the pane.
struct ProgressDrawing {
  PaneRect bar;       // the client rectangle narrowed by 1 pixel left and right
  int split = 0;      // filled [bar.left, split), button face [split, bar.right)
  bool filled = false;  // false: the bar is erased (negative percent)
  std::string text;   // "%s ...%d%%"
  int textX = 147, textY = 5;
};
ProgressDrawing progressDrawing(PaneRect client, int percent, const std::string& completedText);

}  // namespace tolvar::programmer
