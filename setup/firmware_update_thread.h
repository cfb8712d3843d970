// The setup's firmware-update button: the image from the driver library
// beside the setup, device notifications only while an update runs, the
// worker FirmwareUpdateThread running the setup's update sequence, and the
// window messages it posts with their boxes.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "common/firmware_update.h"
#include "platform/clock.h"
#include "platform/device_watcher.h"
#include "platform/hid_backend.h"
#include "platform/ui.h"

namespace tolvar::setup {

// Window messages the worker posts to the main dialog.
enum FwuMessage : uint32_t {
  WM_FWU_RESET_AP_FAILED = 0x8002,
  WM_FWU_DONE = 0x8004,
  WM_FWU_PROGRESS = 0x8005,  // lParam: percent
  WM_FWU_WRITE_FAILED = 0x8006,
  WM_FWU_RESET_ISP_FAILED = 0x8007,
  WM_FWU_NOT_BACK = 0x8009,  // our own: the restart was accepted, the adapter did not come back
};

// Posts a message to the window; called from the worker, delivered later on
// the window's thread.
using PostMessageFn = std::function<void(uint32_t message, intptr_t lParam)>;
using StartWatcherFn = std::function<std::unique_ptr<DeviceWatcher>(DeviceEventCallback, uint32_t*)>;

struct FirmwareUpdatePorts {
  HidBackend* backend = nullptr;
  Clock* clock = nullptr;
  std::filesystem::path library;  // the driver library carrying "FW" 5002
  StartWatcherFn startWatcher;    // default: startDeviceWatcher
  PostMessageFn post;
};

// The state one update shares between the window and the worker.
struct FirmwareUpdateState {
  fwu::FirmwareImage FirmwareImage;
  std::atomic<int> fwUpdateBusy{0};
  std::atomic<int> notifyRegistered{0};
  fwu::DeviceSignals deviceSignals;  // deviceEvent and waitState
  std::unique_ptr<DeviceWatcher> watcher;
  std::atomic<bool> workerRunning{false};
};

class SetupFirmwareUpdater {
 public:
  explicit SetupFirmwareUpdater(FirmwareUpdatePorts ports);
  // An update still running goes on with its own copy of the state; the
  // window it posts to decides whether the messages still arrive.
  ~SetupFirmwareUpdater();

  // Button 1011: true when a worker was started; false (and nothing shown)
  // while one runs, or when the image or the notifications are missing.
  bool clicked();
  // A posted message on the window's thread: the progress bar or an outcome box.
  void handleMessage(uint32_t message, intptr_t lParam, Ui& ui, const std::function<void(int)>& setProgress);

  bool busy() const { return state_->fwUpdateBusy.load() != 0; }
  // Waits in real time until the worker has ended.
  bool waitIdle(std::chrono::milliseconds timeout) const;
  const FirmwareUpdateState& state() const { return *state_; }

 private:
  FirmwareUpdatePorts ports_;
  std::shared_ptr<FirmwareUpdateState> state_;
};

// The worker: the setup's whole update, its messages, then the clean-up.
void firmwareUpdateThread(std::shared_ptr<FirmwareUpdateState> state, FirmwareUpdatePorts ports);

// The outcome as the window message that reports it.
uint32_t outcomeMessage(fwu::UpdateOutcome outcome);

}  // namespace tolvar::setup
