// The programmer's adapter firmware update as a core operation: bring the
// adapter into its loader (through the driver library, or the output-form
// request from its loader identity), download the library's firmware image,
// restart the adapter in its application and see it come back there. Plain
// inputs, typed events to one sink (the download's end is what the prompt
// stops its animation on), one FirmwareUpdateResult. The window runs it on
// its operation thread; tolvar and the tests run it directly.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/firmware_update.h"
#include "platform/clock.h"
#include "programmer/link/adapter_driver.h"
#include "programmer/link/target_operation.h"

namespace tolvar::programmer {

inline constexpr uint32_t kLoaderSettleMs = 200;  // after the output-form request
inline constexpr uint32_t kIspConnectTries = 60;
inline constexpr uint32_t kIspConnectPauseMs = 1000;
inline constexpr uint32_t kUpgradedWaitMs = 3000;  // before "Brisa is upgraded !"
// After the restart: looks for the adapter back in its application
// (fwu::kApReturnTries, fwu::kApReturnPauseMs apart).

enum FirmwareUpdateText : uint16_t {
  kTextUpgraded = 1128,     // "Brisa is upgraded !"
  kTextCloseFailed = 1129,  // "Close Brisa fail !"
  kTextResetFailed = 1130,  // "Brisa reset to AP fail !"
};

// Our own texts for the ends the text table has none for (no adapter is
// text 1110).
inline constexpr const char* kLoaderRefusedText = "Brisa did not enter its loader !";
inline constexpr const char* kNoLoaderText = "Brisa did not come back in its loader within 60 seconds !";
inline constexpr const char* kDownloadFailedText = "Firmware download to Brisa failed !";

struct FirmwareUpdateJob {
  const fwu::FirmwareImage* image = nullptr;
  // The adapter is in its loader state (0x0331, 0x0FFF, or a one-argument
  // start): it enters the loader by the output-form request.
  bool loaderMode = false;
  // Set when the loader device leaves the bus, and when the application
  // (0x0325) arrives while the update runs; null when nobody watches.
  // deviceNotification tells whether removals are watched at all. A cancel
  // should set it too, to end a wait at once.
  Event* updateEvent = nullptr;
  bool deviceNotification = false;
  uint32_t removalWaitMs = fwu::kProgrammerRemovalWaitMs;
  // Set to 1 for the run; an update already running ends this one as Busy.
  // The caller clears it once it has shown the end.
  std::atomic<int>* updateRunning = nullptr;
};

// The adapter is the connection the driver holds (the prompt's), else the
// one on the bus in its loader state, its application or ISP mode. Events:
// Started of the operation, of "loader", "download" (with its size),
// "restart" and "return"; Progress of the download; Waiting for the loader,
// the restart and the return with their limits, and for the 3 s before the
// pass message (no text); one closing Finished or Failed with the message.
fwu::FirmwareUpdateResult runAdapterFirmwareUpdate(const FirmwareUpdateJob& job, const OperationPorts& ports);

}  // namespace tolvar::programmer
