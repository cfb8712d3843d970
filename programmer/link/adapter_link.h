// The programmer's link to the adapter as one object: the driver library's
// bound entry points and records, the firmware check, Update Target on
// button 1016, and the start of a firmware update on its worker thread.
// The main window creates one after start-up and keeps it for the run.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "common/firmware_update.h"
#include "platform/clock.h"
#include "programmer/link/adapter_driver.h"
#include "programmer/link/firmware_check.h"
#include "programmer/link/firmware_update_worker.h"
#include "programmer/link/update_target.h"
#include "programmer/shell/programmer.h"

namespace tolvar::programmer {

class AdapterLink {
 public:
  // Binds the library the programmer loaded at start-up (programmer.driver).
  AdapterLink(Programmer& programmer, Clock& clock);
  ~AdapterLink();
  AdapterLink(const AdapterLink&) = delete;
  AdapterLink& operator=(const AdapterLink&) = delete;

  AdapterDriver driver;
  // Shows the firmware prompt (dialog 169) modally in a mode; set by the window.
  std::function<void(int mode)> showPrompt;
  // Posts to the main window and to the prompt dialog (queued calls on Qt).
  std::function<void(uint32_t message, intptr_t lParam)> postToMain;
  std::function<void(uint32_t message)> postToPrompt;
  // Whether the window watches device removals (the restart is awaited then).
  bool deviceNotification = false;
  std::atomic<int> updateRunning{0};

  bool checkFirmware(int mode);
  // Puts Update Target into the handler map for 1016.
  void install();

  // WM_FWU_START: a fresh update event and the worker on its own thread,
  // with the firmware image of the loaded library. False when there is no
  // image to write.
  bool startFirmwareUpdate();
  // The window saw the loader (0x030B) leave the bus: ends the restart wait.
  void loaderRemoved();
  // Waits (in real time) until no worker runs any more; for shutdown and tests.
  void waitForWorkers();

 private:
  Programmer& programmer_;
  Clock& clock_;
  FirmwareCheckServices checkServices_;
  UpdateTargetServices targetServices_;
  std::mutex mutex_;
  std::shared_ptr<Event> updateEvent_;
  std::atomic<int> workers_{0};
};

}  // namespace tolvar::programmer
