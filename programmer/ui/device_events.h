// The main window's side of the adapter link: binds the driver library's
// entry points, runs the one-shot start-up probe 200 ms after the window
// opened, watches device arrival and removal on the window's thread, shows
// the firmware prompt, puts Update Target and Update Programmer into the
// button handlers, and handles the messages of the firmware update worker.
#pragma once
#include <memory>
#include <optional>
#include <thread>

#include "common/firmware_update.h"
#include "platform/clock.h"
#include "platform/device_watcher.h"
#include "platform/module.h"
#include "programmer/link/adapter_driver.h"
#include "programmer/link/adapter_presence.h"
#include "programmer/link/adapter_session.h"
#include "programmer/link/firmware_prompt.h"

namespace tolvar::programmer::qt {

class ProgrammerDialog;


class AdapterLink {
 public:
  // Call before the dialog's initialisation; start() after it.
  AdapterLink(ProgrammerDialog& dialog, Module* driverLibrary, Clock& clock = systemClock());
  ~AdapterLink();
  AdapterLink(const AdapterLink&) = delete;
  AdapterLink& operator=(const AdapterLink&) = delete;

  // The start-up timer (200 ms, once) and the device notifications.
  void start();

  AdapterDriver driver;
  AdapterPresence& presence() { return *presence_; }
  FirmwarePrompt& prompt() { return *prompt_; }

 private:
  void startUpdate(std::shared_ptr<FirmwarePromptWindow> promptWindow);
  void onWorkerMessage(uint32_t message, intptr_t lParam);
  bool checkFirmware(int mode);

  ProgrammerDialog& dialog_;
  Module* library_;
  std::unique_ptr<AdapterSession> session_;
  Clock& clock_;
  std::unique_ptr<AdapterPresence> presence_;
  std::unique_ptr<FirmwarePrompt> prompt_;
  std::unique_ptr<DeviceWatcher> watcher_;
  std::optional<fwu::FirmwareImage> image_;
  std::thread worker_;
};

}  // namespace tolvar::programmer::qt
