#include "programmer/link/firmware_update_worker.h"

#include "platform/hid_backend.h"

namespace tolvar::programmer {

WorkerEnd runFirmwareUpdateWorker(const FirmwareUpdateJob& job) {
  AdapterDriver& driver = *job.driver;
  Clock& clock = *job.clock;
  auto postMain = [&](uint32_t message, intptr_t lParam) {
    if (job.postToMain) job.postToMain(message, lParam);
  };
  if (job.updateRunning) *job.updateRunning = 1;

  // The adapter: the connection its prompt left open, else the one on the
  // bus in its loader state (0x0FFF, 0x0331), its application or ISP mode
  // (0x030B, 0x0332).
  if (!driver.device() && driver.connect(fwu::kVendorId, fwu::kPidLoaderAlt, 0) != 0 &&
      driver.connect(0, 0, 1) != 0 && driver.connect(fwu::kVendorId, fwu::kPidIsp, 0) != 0 &&
      driver.connect(fwu::kVendorId, fwu::kPidIspAlt, 0) != 0)
    return WorkerEnd::NoAdapter;
  HidDevice* adapter = driver.device();
  const bool inIsp =
      adapter && (adapter->info().productId == fwu::kPidIsp || adapter->info().productId == fwu::kPidIspAlt);

  // Into the loader, unless the adapter is in it already.
  if (!inIsp) {
    if (job.loaderMode) {
      if (adapter) adapter->writeOutput(fwu::resetToApRequest('C', driver.outputReportLength()));
      clock.sleepMs(kLoaderSettleMs);
    } else {
      driver.params()[0] = fwu::kLoaderEntryParam[0];
      driver.params()[1] = fwu::kLoaderEntryParam[1];
      if (driver.sendCommand(fwu::kEnterIspCommand, 1) != 0) return WorkerEnd::LoaderRefused;
    }
    driver.disconnect();

    bool connected = false;
    for (uint32_t attempt = 0; attempt < kIspConnectTries && !connected; ++attempt) {
      connected = driver.connect(fwu::kVendorId, fwu::kPidIsp, 0) == 0;
      if (!connected) clock.sleepMs(kIspConnectPauseMs);
    }
    if (!connected) return WorkerEnd::NoLoader;
  }

  // Download.
  bool downloaded = false;
  if (HidDevice* device = driver.device()) {
    downloaded = fwu::downloadImage(*device, driver.featureReportLength(), *job.image, fwu::kProgrammerLimits, clock,
                                    [&](int percent) { postMain(WM_FWU_PROGRESS, percent); });
  }
  if (job.postToPrompt) job.postToPrompt(WM_FWU_DOWNLOAD_END);
  if (!downloaded) {
    driver.disconnect();
    return WorkerEnd::DownloadFailed;
  }

  // Back to the application.
  if (job.updateEvent) job.updateEvent->reset();
  int result = 0;
  if (HidDevice* device = driver.device()) {
    HidDeviceInfo lengths;
    lengths.featureReportLength = driver.featureReportLength();
    lengths.outputReportLength = driver.outputReportLength();
    result = fwu::sendResetToAp(*device, lengths, false) ? 1 : 0;
    bool removed = job.updateEvent && job.deviceNotification && clock.waitEvent(*job.updateEvent, job.removalWaitMs);
    if (removed) result = 1;
    // The device object is looked up again: the window may have closed the
    // connection during the wait.
    else if (HidDevice* still = driver.device()) still->cancel();
  }
  int closed = driver.disconnect();
  if (result != 1) {
    postMain(WM_FWU_RESET_AP_FAILED, 0);
    return WorkerEnd::ResetFailed;
  }
  if (closed != 0) {
    postMain(WM_FWU_CLOSE_FAILED, 0);
    return WorkerEnd::CloseFailed;
  }
  // Upgraded only when the adapter is back in its application. Between
  // looks the worker waits for the window to see it arrive (the same event),
  // or sleeps when the window sees no device changes.
  const bool watched = job.updateEvent && job.deviceNotification;
  bool back = false;
  for (uint32_t attempt = 0; attempt < fwu::kApReturnTries && !back; ++attempt) {
    if (watched) job.updateEvent->reset();
    back = driver.connect(fwu::kVendorId, fwu::kPidAp, 0) == 0;
    if (back) break;
    if (watched) clock.waitEvent(*job.updateEvent, fwu::kApReturnPauseMs);
    else clock.sleepMs(fwu::kApReturnPauseMs);
  }
  driver.disconnect();
  if (!back) {
    postMain(WM_FWU_NOT_BACK, 0);
    return WorkerEnd::NotBack;
  }
  postMain(WM_FWU_DONE, 0);
  return WorkerEnd::Done;
}

}  // namespace tolvar::programmer
