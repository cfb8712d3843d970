// Update Target as a core operation: open the adapter, check its firmware,
// start the target link, check the part, erase, program, read back and
// compare, write the option bytes, end the link. Its inputs are plain values
// (the part, the image, the option bytes, the steps), it reports to one
// EventSink and ends in one UpdateTargetResult. The window (update_target.h),
// tolvar and the tests run this same function.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "programmer/link/adapter_driver.h"
#include "programmer/link/adapter_firmware.h"
#include "programmer/link/command_exchange.h"
#include "programmer/link/operation.h"
#include "programmer/shell/current_part.h"

namespace tolvar::programmer {

// Adapter commands of the operation.
inline constexpr uint8_t kCmdLinkStart = brisa::kCmdLinkStart;   // 37
inline constexpr uint8_t kCmdPartCheck = brisa::kCmdPartCheck;   // 35
inline constexpr uint8_t kCmdEraseChip = brisa::kCmdErase;       // 13
inline constexpr uint8_t kCmdReadBack = brisa::kCmdReadBack;     // 30
inline constexpr uint8_t kCmdLinkEnd = brisa::kCmdLinkEnd;       // 4
inline constexpr uint8_t kCmdIdle = brisa::kCmdIdle;             // 8

enum UpdateTargetText : uint16_t {
  kTextUtChecksumFailed = 1100,
  kTextUtError = 1101,
  kTextUtFailed = 1102,
  kTextUtOk = 1103,
  kTextUtPass = 1104,
  kTextUtNoAdapter = 1110,
  kTextUtNoTarget = 1111,
  kTextUtTargetIsNot = 1112,
};

// Our own line beside text 1102 when the code could not be read back: the
// target is then not verified, so the operation fails.
inline constexpr const char* kReadBackFailedText = "Reading the code back from the target failed: it is not verified.";
inline constexpr const char* kUpdateTargetName = "Update Target";

// The step at which Update Target ended.
enum class TargetStep {
  Done,           // every step passed: "Update Target ok !"
  Busy,           // another operation runs; nothing happened
  Connect,        // no adapter ("Brisa is not exist !")
  FirmwareCheck,  // the check failed or found another firmware
  LinkStart,      // command 37
  PartCheck,      // command 35
  Erase,          // command 13
  Program,        // command 25
  ReadBack,       // command 30 did not deliver the code
  Compare,        // the code read back differs ("Checksum failed !")
  OptionBytes,    // command 26
  LinkEnd,        // command 4 was refused
  Quit,           // cancelled (the window closed); no result message
};

// How Update Target ended. Besides the common facts: the firmware check's
// findings, and the bytes read from the target (the read step's, or the
// read-back that differed).
struct UpdateTargetResult : OperationResult<TargetStep> {
  using OperationResult<TargetStep>::OperationResult;
  FirmwareCheck firmware;
  std::vector<uint8_t> read;
};

// The steps of a target operation. Update Target runs them all; the command
// line's verify, read and erase run some of them on the same link sequence
// (open, firmware check, command 37, command 35, ..., command 4, command 8).
struct TargetSteps {
  bool erase = true;
  bool program = true;
  bool verify = true;       // read the code back and compare it with the image
  bool optionBytes = true;
  // Reads readLength bytes of the target from readAddress into the result (after the
  // other steps).
  uint32_t readLength = 0;
  uint32_t readAddress = 0;  // command 30 carries it
  // The closing "Update Target ok !" / "Update Target failed !" message;
  // without it a read-back difference also ends the link with command 4 and
  // the front end says the outcome itself.
  bool resultMessage = true;
};

// What Update Target works on.
struct TargetJob {
  CurrentPart part;            // partIndex, name, capacity, link parameters (deviceBytes), option bytes
  std::vector<uint8_t> image;  // the code from address 0
  TargetSteps steps;
};

// What an operation runs with.
struct OperationPorts {
  AdapterDriver* driver = nullptr;
  Clock* clock = nullptr;
  EventSink* sink = nullptr;
  const CancelToken* cancel = nullptr;
  TextLookup text;
  // Leave the adapter open at the end: a firmware update owns the connection.
  std::function<bool()> keepConnection;
};

// Erases the chip: 0, 13 (no valid status report), 21 (the adapter reported
// an error, told as a failed "erase" step) or the nonzero result of the
// command. The status report it answered lands in *answered when given.
uint32_t eraseChip(LinkContext& link, std::optional<StatusReport>* answered = nullptr);

// Runs the operation. Events: Started (operation), then per step Started /
// Progress / Finished or Failed, Waiting for the firmware check, and one
// closing Finished or Failed of the operation carrying its message.
UpdateTargetResult runUpdateTarget(const TargetJob& job, const OperationPorts& ports);

}  // namespace tolvar::programmer
