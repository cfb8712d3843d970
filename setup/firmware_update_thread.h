// The setup's firmware-update button: the image from the driver library
// beside the setup, device notifications only while an update runs, and the
// worker firmwareUpdateThread that runs the core operation
// (fwu::runSetupFirmwareUpdate) and hands its events to the window, which
// moves its bar, shows what the update waits for, and the closing box.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "common/firmware_update.h"
#include "common/operation.h"
#include "platform/adapter_selector.h"
#include "platform/clock.h"
#include "platform/device_watcher.h"
#include "platform/hid_backend.h"
#include "platform/ui.h"

namespace tolvar::setup {

// Hands an event of the worker to the window; called on the worker,
// delivered later on the window's thread.
using PostEventFn = std::function<void(const OperationEvent& event)>;
using StartWatcherFn = std::function<std::unique_ptr<DeviceWatcher>(DeviceEventCallback, uint32_t*)>;

struct FirmwareUpdatePorts {
  HidBackend* backend = nullptr;
  Clock* clock = nullptr;
  std::filesystem::path library;  // the driver library carrying "FW" 5002
  StartWatcherFn startWatcher;    // default: startDeviceWatcher
  PostEventFn post;
  AdapterSelector selector;       // the adapter to update
};

// The state one update shares between the window and the worker.
struct FirmwareUpdateState {
  fwu::FirmwareImage FirmwareImage;
  std::atomic<int> fwUpdateBusy{0};
  std::atomic<int> notifyRegistered{0};
  fwu::DeviceSignals deviceSignals;  // deviceEvent and waitState
  std::unique_ptr<DeviceWatcher> watcher;
  std::atomic<bool> workerRunning{false};
  CancelToken cancel;
};

// What the window shows of an update besides its boxes.
struct FirmwareBar {
  std::function<void(int percent)> setProgress;
  // What the update waits for and how long at most; "" and 0 when it waits
  // no more.
  std::function<void(const std::string& what, uint32_t ms)> setWaiting;
};

class SetupFirmwareUpdater {
 public:
  explicit SetupFirmwareUpdater(FirmwareUpdatePorts ports);
  // Cancels an update still running; it ends after the wait or report it
  // is in, with its own copy of the state.
  ~SetupFirmwareUpdater();

  // Button 1011: true when a worker was started; false (and nothing shown)
  // while one runs, or when the image or the notifications are missing.
  bool clicked();
  // The same update on the calling thread, its events to sink; none when
  // it could not start, as for clicked().
  std::optional<fwu::FirmwareUpdateResult> run(EventSink& sink);
  // An event on the window's thread: the bar, the waiting text, the closing box.
  void handleEvent(const OperationEvent& event, Ui& ui, const FirmwareBar& bar);
  void cancel();

  bool busy() const { return state_->fwUpdateBusy.load() != 0 || state_->workerRunning.load(); }
  // Waits in real time until the worker has ended.
  bool waitIdle(std::chrono::milliseconds timeout) const;
  const FirmwareUpdateState& state() const { return *state_; }

 private:
  // The image and the device notifications: false when either is missing.
  bool prepare();

  FirmwareUpdatePorts ports_;
  std::shared_ptr<FirmwareUpdateState> state_;
};

// The worker: the setup's whole update with its events, then the clean-up.
fwu::FirmwareUpdateResult firmwareUpdateThread(std::shared_ptr<FirmwareUpdateState> state,
                                               const FirmwareUpdatePorts& ports, EventSink& sink);

}  // namespace tolvar::setup
