#include "programmer/link/adapter_firmware_update.h"

#include "platform/hid_backend.h"

namespace tolvar::programmer {

using fwu::FirmwareStep;
using fwu::FirmwareUpdateResult;

FirmwareUpdateResult runAdapterFirmwareUpdate(const FirmwareUpdateJob& job, const OperationPorts& ports) {
  AdapterDriver& driver = *ports.driver;
  Clock& clock = *ports.clock;
  fwu::FirmwareEvents events(ports.sink);
  auto text = [&](int id) { return ports.text ? ports.text(id) : std::string(); };
  auto cancelled = [&] { return ports.cancel && ports.cancel->cancelled(); };
  // The end at a step: the step's Failed event, then the closing event.
  auto end = [&](FirmwareStep step, Outcome outcome, const std::string& message) {
    FirmwareUpdateResult result(step);
    const bool cancel = cancelled() && step != FirmwareStep::Done;
    const char* name = step == FirmwareStep::Close ? "restart" : fwu::firmwareStepName(step);
    if (*name) events.ended(name, false);
    result.outcome = cancel ? Outcome::Cancelled : outcome;
    result.message = cancel ? fwu::kCancelledText : message;
    events.closing(result, text(result.passed() ? kTextUtPass : kTextUtError));
    return result;
  };
  if (job.updateRunning && job.updateRunning->exchange(1) != 0) {
    FirmwareUpdateResult busy(FirmwareStep::Busy);
    busy.outcome = Outcome::Busy;
    return busy;
  }
  events.started("");

  // The adapter: the connection its prompt left open, else the one on the
  // bus in its loader state (0x0FFF, 0x0331), its application or ISP mode
  // (0x030B, 0x0332).
  if (!driver.device() && driver.connect(fwu::kVendorId, fwu::kPidLoaderAlt, 0) != 0 &&
      driver.connect(0, 0, 1) != 0 && driver.connect(fwu::kVendorId, fwu::kPidIsp, 0) != 0 &&
      driver.connect(fwu::kVendorId, fwu::kPidIspAlt, 0) != 0)
    return end(FirmwareStep::Adapter, Outcome::NoAdapter, text(kTextUtNoAdapter));
  HidDevice* adapter = driver.device();
  const bool inIsp =
      adapter && (adapter->info().productId == fwu::kPidIsp || adapter->info().productId == fwu::kPidIspAlt);

  // Into the loader, unless the adapter is in it already.
  if (!inIsp) {
    events.started("loader");
    if (job.loaderMode) {
      if (adapter) adapter->writeOutput(fwu::resetToApRequest('C', driver.outputReportLength()));
      clock.sleepMs(kLoaderSettleMs);
    } else {
      driver.params()[0] = fwu::kLoaderEntryParam[0];
      driver.params()[1] = fwu::kLoaderEntryParam[1];
      if (driver.sendCommand(fwu::kEnterIspCommand, 1) != 0) {
        FirmwareUpdateResult refused = end(FirmwareStep::Loader, Outcome::AdapterError, kLoaderRefusedText);
        refused.command = fwu::kEnterIspCommand;
        return refused;
      }
    }
    driver.disconnect();
    events.waiting("loader", fwu::kWaitLoaderText, kIspConnectTries * kIspConnectPauseMs);
    bool connected = false;
    for (uint32_t attempt = 0; attempt < kIspConnectTries && !connected && !cancelled(); ++attempt) {
      connected = driver.connect(fwu::kVendorId, fwu::kPidIsp, 0) == 0;
      if (!connected) clock.sleepMs(kIspConnectPauseMs);
    }
    if (!connected) return end(FirmwareStep::Loader, Outcome::NoAdapter, kNoLoaderText);
    events.ended("loader", true);
  }

  // Download.
  const fwu::FirmwareImage& image = *job.image;
  events.started("download", image.size());
  bool downloaded = false;
  if (HidDevice* device = driver.device()) {
    downloaded = fwu::downloadImage(
        *device, driver.featureReportLength(), image, fwu::kProgrammerLimits, clock,
        [&](int percent, uint32_t sent) {
          if (percent >= 0) events.progress(sent, image.size());
        },
        ports.cancel);
  }
  if (!downloaded) {
    driver.disconnect();
    return end(FirmwareStep::Download, Outcome::AdapterError, kDownloadFailedText);
  }
  events.ended("download", true);

  // Back to the application.
  events.started("restart");
  const bool watched = job.updateEvent && job.deviceNotification;
  if (job.updateEvent) job.updateEvent->reset();
  bool restarted = false;
  if (HidDevice* device = driver.device()) {
    HidDeviceInfo lengths;
    lengths.featureReportLength = driver.featureReportLength();
    lengths.outputReportLength = driver.outputReportLength();
    restarted = fwu::sendResetToAp(*device, lengths, false);
    bool removed = false;
    if (watched) {
      events.waiting("restart", fwu::kWaitRestartText, job.removalWaitMs);
      removed = clock.waitEvent(*job.updateEvent, job.removalWaitMs) && !cancelled();
    }
    if (removed) restarted = true;
    // The device object is looked up again: the window may have closed the
    // connection during the wait.
    else if (HidDevice* still = driver.device()) still->cancel();
  }
  const int closed = driver.disconnect();
  if (!restarted || cancelled()) return end(FirmwareStep::Restart, Outcome::AdapterError, text(kTextResetFailed));
  if (closed != 0) return end(FirmwareStep::Close, Outcome::AdapterError, text(kTextCloseFailed));
  events.ended("restart", true);

  // Upgraded only when the adapter is back in its application. Between
  // looks it waits for the window to see it arrive (the same event), or
  // sleeps when nobody watches device changes.
  events.started("return");
  bool back = false;
  for (uint32_t attempt = 0; attempt < fwu::kApReturnTries && !back && !cancelled(); ++attempt) {
    if (watched) job.updateEvent->reset();
    back = driver.connect(fwu::kVendorId, fwu::kPidAp, 0) == 0;
    if (back) break;
    if (attempt == 0) events.waiting("return", fwu::kWaitReturnText, fwu::kApReturnTries * fwu::kApReturnPauseMs);
    if (watched) clock.waitEvent(*job.updateEvent, fwu::kApReturnPauseMs);
    else clock.sleepMs(fwu::kApReturnPauseMs);
  }
  driver.disconnect();
  if (!back) return end(FirmwareStep::Return, Outcome::AdapterError, fwu::kNotBackText);
  events.ended("return", true);
  // The path pane is cleared, and the pass message comes 3 s later.
  events.waiting("", "", kUpgradedWaitMs);
  clock.sleepMs(kUpgradedWaitMs);
  return end(FirmwareStep::Done, Outcome::Passed, text(kTextUpgraded));
}

}  // namespace tolvar::programmer
