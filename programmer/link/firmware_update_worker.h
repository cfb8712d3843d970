// FirmwareUpdateWorker: the programmer's firmware update on its own thread.
// It brings the adapter into its loader, downloads the library's firmware
// image, restarts the adapter in its application and tells the window how it
// went through posted messages.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include "common/firmware_update.h"
#include "platform/clock.h"
#include "programmer/link/adapter_driver.h"

namespace tolvar::programmer {

// Window messages of the firmware update (application range).
enum FirmwareUpdateMessage : uint32_t {
  WM_FWU_START = 0x8001,
  WM_FWU_RESET_AP_FAILED = 0x8002,
  WM_FWU_CLOSE_FAILED = 0x8003,
  WM_FWU_DONE = 0x8004,
  WM_FWU_PROGRESS = 0x8005,
  WM_FWU_DOWNLOAD_END = 0x8007,
  // Our own: the restart was accepted, but the adapter did not come back in
  // its application (0x0325) afterwards.
  WM_FWU_NOT_BACK = 0x8009,
};

inline constexpr uint32_t kLoaderSettleMs = 200;      // after the output-form request
inline constexpr uint32_t kIspConnectTries = 60;
inline constexpr uint32_t kIspConnectPauseMs = 1000;
// After the restart: looks for the adapter back in its application
// (fwu::kApReturnTries, fwu::kApReturnPauseMs apart).

struct FirmwareUpdateJob {
  AdapterDriver* driver = nullptr;
  Clock* clock = nullptr;
  const fwu::FirmwareImage* image = nullptr;
  bool loaderMode = false;
  // Set by the window when the loader device leaves the bus, and when the
  // application (0x0325) arrives while the update runs; null when there is
  // none. deviceNotification tells whether removals are watched at all.
  Event* updateEvent = nullptr;
  bool deviceNotification = false;
  std::atomic<int>* updateRunning = nullptr;
  // Posts to the main window (message, lParam) and to the prompt dialog.
  std::function<void(uint32_t message, intptr_t lParam)> postToMain;
  std::function<void(uint32_t message)> postToPrompt;
  // The restart wait, fixed when the main window initialises.
  uint32_t removalWaitMs = fwu::kProgrammerRemovalWaitMs;
};

// How the worker ended. The window learns the ends after the download from
// the posted messages; the earlier ends post nothing, and the caller reports
// them. NotBack: the restart was accepted, but the adapter never showed up
// again as 0x0325, so it is not upgraded.
enum class WorkerEnd { NoAdapter, LoaderRefused, NoLoader, DownloadFailed, ResetFailed, NotBack, CloseFailed, Done };

WorkerEnd runFirmwareUpdateWorker(const FirmwareUpdateJob& job);

// Our own texts for the ends the text table has none for (the window and
// tolvar report them in these words; no adapter is text 1110).
inline constexpr const char* kLoaderRefusedText = "Brisa did not enter its loader !";
inline constexpr const char* kNoLoaderText = "Brisa did not come back in its loader within 60 seconds !";
inline constexpr const char* kDownloadFailedText = "Firmware download to Brisa failed !";

}  // namespace tolvar::programmer
