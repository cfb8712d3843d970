// Update Target (button 1016): open the adapter, check its firmware, start
// the target link, check the part, erase, program, read back and compare,
// write the option bytes and report the result.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "programmer/link/adapter_driver.h"
#include "programmer/link/command_exchange.h"
#include "programmer/shell/programmer.h"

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
  Quit,           // the application is quitting; no result box
};

// How Update Target ended, for the front ends.
using UpdateTargetResult = OperationResult<TargetStep>;

// What Update Target needs besides the main window's state.
struct UpdateTargetServices {
  AdapterDriver* driver = nullptr;
  Clock* clock = nullptr;
  // The firmware check in mode 0; true when the operation may go on.
  std::function<bool(int mode)> checkFirmware;
  // True while a firmware update worker runs: the adapter connection is then
  // the worker's, and the operation leaves it open when it ends.
  std::function<bool()> updateRunning;
  // Told when a step without a block transfer of its own starts ("erase",
  // "verify", "read") and ends, with its size in bytes (1 for the erase).
  std::function<void(const char* step, uint32_t total, bool done)> stepProgress;
};

// The steps of a target operation. Update Target runs them all; the command
// line's verify, read and erase run some of them on the same link sequence
// (open, firmware check, command 37, command 35, ..., command 4, command 8).
struct TargetSteps {
  bool erase = true;
  bool program = true;
  bool verify = true;       // read the code back and compare it with the buffer
  bool optionBytes = true;
  // Reads readLength bytes of the target from 0 into *readInto (after the
  // other steps).
  std::vector<uint8_t>* readInto = nullptr;
  uint32_t readLength = 0;
  // The closing "Update Target ok !" / "Update Target failed !" box; without
  // it a read-back difference also ends the link with command 4 and the
  // front end says the outcome itself.
  bool resultBox = true;
};

// Erases the chip: 0, 13 (no valid status report), 21 (the adapter reported
// an error, shown in an unowned box) or the nonzero result of the command.
// The status report it answered lands in *answered when given.
uint32_t eraseChip(LinkContext& link, std::optional<StatusReport>* answered = nullptr);

// The click handler of 1016. Passed only when "Update Target ok !" was shown.
UpdateTargetResult updateTarget(Programmer& programmer, const UpdateTargetServices& services);
// The same operation with only some of its steps.
UpdateTargetResult runTargetSteps(Programmer& programmer, const UpdateTargetServices& services,
                                  const TargetSteps& steps);

// Puts Update Target into the main window's handler map for 1016. What the
// services point to must outlive the programmer's use of the handler.
void installUpdateTarget(Programmer& programmer, UpdateTargetServices services);

}  // namespace tolvar::programmer
