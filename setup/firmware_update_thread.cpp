#include "setup/firmware_update_thread.h"

#include <thread>

namespace tolvar::setup {

uint32_t outcomeMessage(fwu::UpdateOutcome outcome) {
  switch (outcome) {
    case fwu::UpdateOutcome::IspFailed: return WM_FWU_RESET_ISP_FAILED;
    case fwu::UpdateOutcome::DownloadFailed: return WM_FWU_WRITE_FAILED;
    case fwu::UpdateOutcome::ApFailed: return WM_FWU_RESET_AP_FAILED;
    case fwu::UpdateOutcome::NotBack: return WM_FWU_NOT_BACK;
    case fwu::UpdateOutcome::UpdateDone: return WM_FWU_DONE;
  }
  return WM_FWU_WRITE_FAILED;
}

SetupFirmwareUpdater::SetupFirmwareUpdater(FirmwareUpdatePorts ports)
    : ports_(std::move(ports)), state_(std::make_shared<FirmwareUpdateState>()) {
  if (!ports_.startWatcher) ports_.startWatcher = [](DeviceEventCallback cb, uint32_t* error) {
    return startDeviceWatcher(std::move(cb), error);
  };
}

SetupFirmwareUpdater::~SetupFirmwareUpdater() = default;

bool SetupFirmwareUpdater::clicked() {
  FirmwareUpdateState& s = *state_;
  if (s.fwUpdateBusy.load() == 1 || s.workerRunning.load()) return false;
  s.FirmwareImage = {};
  auto image = fwu::FirmwareImage::fromLibraryFile(ports_.library);
  if (!image) return false;
  s.FirmwareImage = std::move(*image);
  if (s.notifyRegistered.load() == 0) {
    s.deviceSignals.event.reset();
    s.deviceSignals.waitState = fwu::kWaitNone;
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
  if (ports_.post) ports_.post(WM_FWU_PROGRESS, 0);
  s.fwUpdateBusy = 1;
  s.workerRunning = true;
  std::thread(FirmwareUpdateThread, state_, ports_).detach();
  return true;
}

void firmwareUpdateThread(std::shared_ptr<FirmwareUpdateState> state, FirmwareUpdatePorts ports) {
  FirmwareUpdateState& s = *state;
  if (s.fwUpdateBusy.load() != 0) {
    auto post = ports.post ? ports.post : [](uint32_t, intptr_t) {};
    fwu::SetupFirmwareUpdate update(*ports.backend, *ports.clock, s.deviceSignals,
                                    [post](int percent) { post(WM_FWU_PROGRESS, percent); });
    fwu::UpdateOutcome outcome = update.run(s.FirmwareImage);
    post(outcomeMessage(outcome), 0);
    post(WM_FWU_PROGRESS, 0);
  }
  s.FirmwareImage = {};
  if (s.notifyRegistered.load() == 1) {
    s.watcher.reset();
    s.notifyRegistered = 0;
  }
  s.fwUpdateBusy = 0;
  s.workerRunning = false;
}

void SetupFirmwareUpdater::handleMessage(uint32_t message, intptr_t lParam, Ui& ui,
                                         const std::function<void(int)>& setProgress) {
  auto outcome = [&](const char* text, const char* title, Icon icon) {
    ui.show(text, title, icon, true);
    state_->fwUpdateBusy = 0;
  };
  switch (message) {
    case WM_FWU_PROGRESS:
      if (setProgress) setProgress(lParam > 100 || lParam < 0 ? 0 : int(lParam));
      break;
    case WM_FWU_DONE: outcome("Brisa is upgraded !", "Pass !", Icon::Information); break;
    case WM_FWU_WRITE_FAILED: outcome("Brisa is upgraded fail!", "Error !", Icon::Error); break;
    case WM_FWU_RESET_AP_FAILED: outcome("Brisa reset to AP fail !", "Error !", Icon::Error); break;
    case WM_FWU_RESET_ISP_FAILED: outcome("Brisa reset to ISP fail !", "Error !", Icon::Error); break;
    case WM_FWU_NOT_BACK: outcome(fwu::kNotBackText, "Error !", Icon::Error); break;
    default: break;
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
