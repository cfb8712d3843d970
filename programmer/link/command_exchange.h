// The command exchange with the adapter: the command token, the status input
// report and its codes, and the block transfer of feature reports with its
// progress events.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/brisa_protocol.h"
#include "platform/clock.h"
#include "programmer/link/adapter_driver.h"
#include "programmer/link/operation.h"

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

// What the exchange needs around it: the adapter, the clock its waits run
// on, the sink its events go to (named after the operation), and the token
// that stops a transfer between two reports.
struct LinkContext {
  AdapterDriver& driver;
  Clock& clock;
  EventSink& sink;
  std::string operation;
  const CancelToken* cancel = nullptr;
  // How the last block transfer ended, for the operation's outcome: the
  // status report (none when no valid one came), otherwise the system error
  // code that stopped it, and whether the operation was cancelled.
  std::optional<StatusReport> lastStatus = std::nullopt;
  uint32_t lastError = 0;
  bool cancelled = false;

  // Sends an event of this operation.
  void tell(EventKind kind, const std::string& step, uint64_t done = 0, uint64_t total = 0);
  // A step failed with a message the adapter's answer gave (caption "Error
  // occured !", no icon); owned: over the main window.
  void tellAdapterError(const std::string& step, const std::string& text, bool owned);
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

// Streams a block to the adapter as 128-byte feature reports after ICE_Write
// and reads the status report: the step starts, progresses report by report
// and finishes or fails (with the adapter's message when its status code has
// one). Stops when the token is cancelled. 1 on success, 0 on failure.
int sendBlock(LinkContext& link, uint8_t command, const std::string& step, std::span<const uint8_t> data,
              uint32_t address);

}  // namespace tolvar::programmer
