/*
 * Runs the firmware update on a detached worker thread or on the caller's own, and turns its
 * events into what the window shows. clicked and run both go through prepare, which loads the
 * image and starts the device watcher; firmwareUpdateThread then does the update and the clean-up.
 * The state is held by shared_ptr, so a worker can finish after the updater object is gone.
 */
#include "setup/firmware_update_thread.h"

#include <thread>

namespace tolvar::setup {

SetupFirmwareUpdater::SetupFirmwareUpdater(FirmwareUpdatePorts ports)
    : ports_(std::move(ports)), state_(std::make_shared<FirmwareUpdateState>()) {
  if (!ports_.startWatcher) ports_.startWatcher = [](DeviceEventCallback cb, uint32_t* error) {
    return startDeviceWatcher(std::move(cb), error);
  };
}

SetupFirmwareUpdater::~SetupFirmwareUpdater() { cancel(); }

void SetupFirmwareUpdater::cancel() {
  // The token is set before the event, so that a wait woken by the event already finds the cancel.
  state_->cancel.cancel();
  state_->deviceSignals.event.set();  // a wait ends at once
}

bool SetupFirmwareUpdater::prepare() {
  FirmwareUpdateState& s = *state_;
  s.FirmwareImage = {};
  auto image = fwu::FirmwareImage::fromLibraryFile(ports_.library);
  if (!image) return false;
  s.FirmwareImage = std::move(*image);
  if (s.notifyRegistered.load() == 0) {
    s.deviceSignals.event.reset();
    s.deviceSignals.waitState = fwu::kWaitNone;
    // The watcher is a member of the state, so a shared_ptr in its callback would keep the state
    // alive through itself. With the weak_ptr the state can go, and a late event then returns at
    // once.
    std::weak_ptr<FirmwareUpdateState> weak = state_;
    uint32_t error = 0;
    s.watcher = ports_.startWatcher(
        [weak](const DeviceEvent& e) {
          auto st = weak.lock();
          if (!st) return;
          HidDeviceInfo info{e.vendorId, e.productId, e.path};
          if (e.kind == DeviceEvent::Kind::Arrival) st->deviceSignals.deviceArrived(info);
          else st->deviceSignals.deviceRemoved(info);
        },
        &error);
    if (!s.watcher) return false;
    s.notifyRegistered = 1;
  }
  s.cancel.reset();
  return true;
}

bool SetupFirmwareUpdater::clicked() {
  if (busy() || !prepare()) return false;
  state_->workerRunning = true;
  // The worker gets its own copies of state and ports. The HidBackend and Clock behind the copied
  // pointers must still outlive it, as nothing joins a detached thread.
  std::thread([state = state_, ports = ports_] {
    FunctionSink sink([&ports](const OperationEvent& e) {
      if (ports.post) ports.post(e);
    });
    firmwareUpdateThread(state, ports, sink);
  }).detach();
  return true;
}

std::optional<fwu::FirmwareUpdateResult> SetupFirmwareUpdater::run(EventSink& sink) {
  if (busy() || !prepare()) return std::nullopt;
  state_->workerRunning = true;
  return firmwareUpdateThread(state_, ports_, sink);
}

fwu::FirmwareUpdateResult firmwareUpdateThread(std::shared_ptr<FirmwareUpdateState> state,
                                               const FirmwareUpdatePorts& ports, EventSink& sink) {
  FirmwareUpdateState& s = *state;
  fwu::SetupUpdatePorts update;
  update.backend = ports.backend;
  update.clock = ports.clock;
  update.deviceSignals = &s.deviceSignals;
  update.sink = &sink;
  update.cancel = &s.cancel;
  update.busy = &s.fwUpdateBusy;
  fwu::FirmwareUpdateResult result = fwu::runSetupFirmwareUpdate(s.FirmwareImage, ports.selector, update);
  s.FirmwareImage = {};
  if (s.notifyRegistered.load() == 1) {
    s.watcher.reset();
    s.notifyRegistered = 0;
  }
  s.fwUpdateBusy = 0;
  // Cleared last, because busy() and waitIdle() rely on it: an update prepared earlier would share
  // the image and the watcher that are being cleaned up here.
  s.workerRunning = false;
  return result;
}

void SetupFirmwareUpdater::handleEvent(const OperationEvent& e, Ui& ui, const FirmwareBar& bar) {
  auto waiting = [&](const std::string& what, uint32_t ms) {
    if (bar.setWaiting) bar.setWaiting(what, ms);
  };
  switch (e.kind) {
    case EventKind::Progress:
      // The percentage is cut to a whole number, 3 of 8 giving 37; a total of 0 is skipped, as it
      // cannot be divided by.
      if (bar.setProgress && e.total > 0) bar.setProgress(int(e.done * 100 / e.total));
      return;
    case EventKind::Waiting:
      waiting(e.text, e.waitMs);
      return;
    case EventKind::Started:
      waiting("", 0);
      if ((e.step.empty() || e.step == "download") && bar.setProgress) bar.setProgress(0);
      return;
    case EventKind::Finished:
    case EventKind::Failed:
      waiting("", 0);
      if (!e.step.empty()) return;
      // The end: the bar goes back to 0 and the box tells the outcome.
      if (bar.setProgress) bar.setProgress(0);
      if (!e.text.empty())
        ui.show(e.text, e.caption, e.message == MessageKind::Pass ? Icon::Information : Icon::Error, true);
      state_->fwUpdateBusy = 0;
      return;
  }
}

bool SetupFirmwareUpdater::waitIdle(std::chrono::milliseconds timeout) const {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (state_->workerRunning.load()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tolvar::setup
