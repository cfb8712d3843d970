// The main window's side of the adapter link: a session of the one factory
// on the adapter the user chose, the one-shot start-up probe 200 ms after the
// window opened, device arrival and removal on the window's thread, the
// firmware prompt, Update Target and Update Programmer run on a thread of
// their own (their events shown on the window's thread, the window's
// controls disabled meanwhile, cancelled when the window closes), and the
// firmware update started from the prompt, run the same way.
#pragma once
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "common/firmware_update.h"
#include "platform/clock.h"
#include "platform/device_watcher.h"
#include "platform/module.h"
#include "programmer/link/adapter_driver.h"
#include "programmer/ui/adapter_presence.h"
#include "programmer/link/adapter_session.h"
#include "programmer/link/firmware_prompt.h"
#include "programmer/ui/offline_mode.h"
#include "programmer/link/operation.h"
#include "programmer/ui/update_target.h"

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

  // Whether an operation runs on its thread.
  bool operationRunning() const { return operationRunning_.load(); }
  // Cancels the running operation and waits until it has ended, showing
  // the events it still sends.
  void cancelOperation();

 private:
  void startUpdate(std::shared_ptr<FirmwarePromptWindow> promptWindow);
  bool checkFirmware(int mode);
  void startUpdateTarget();
  void startUpdateProgrammer();
  // Runs work on the operation's thread, then done on the window's thread.
  void runOperation(std::function<void(EventSink&)> work, std::function<void()> done);
  // The end of an operation on the window's thread: its done step, once.
  void finishOperation();
  // Runs f on the window's thread and waits for it.
  void onWindowThread(const std::function<void()>& f);

  ProgrammerDialog& dialog_;
  Module* library_;
  std::unique_ptr<AdapterSession> session_;
  Clock& clock_;
  std::unique_ptr<AdapterPresence> presence_;
  std::unique_ptr<FirmwarePrompt> prompt_;
  std::unique_ptr<DeviceWatcher> watcher_;
  std::optional<fwu::FirmwareImage> image_;
  UpdateTargetServices targetServices_;
  std::unique_ptr<OfflineMode> offlineMode_;
  CancelToken cancel_;
  std::thread operation_;
  std::atomic<bool> operationRunning_{false};
  std::function<void()> pendingDone_;
  // What the operation's events and end are posted to: gone with the link.
  std::unique_ptr<QObject> context_;
};

}  // namespace tolvar::programmer::qt
