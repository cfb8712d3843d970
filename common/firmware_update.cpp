/*
 * Updates the adapter's firmware over HID feature reports: it switches the adapter to its loader,
 * sends the image, compares a 16-bit sum and restarts the application. Free functions build the
 * reports, and downloadImage and sendResetToAp use them on an open device. SetupFirmwareUpdate
 * runs the phases in order and finds and opens the device anew for each, as the adapter changes
 * identity between them. DeviceSignals tells it of arrivals and removals through one event,
 * filtered by waitState, which must be set before the request that causes the change.
 */
#include "common/firmware_update.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/module.h"
#include "text/no_case.h"

namespace tolvar::fwu {

// Adds the bytes modulo 65536: 300 bytes of 0xFF add up to 76500, which gives 10964 or 0x2AD4. The
// download's verify answer is compared with this value.
uint16_t sum16(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return uint16_t(sum & 0xFFFF);
}

FirmwareImage FirmwareImage::fromBytes(std::span<const uint8_t> bytes) {
  FirmwareImage image;
  // The copy lets the image outlive its source, which fromLibraryFile needs because the library is
  // gone when it returns.
  image.bytes.assign(bytes.begin(), bytes.end());
  // The namespace is spelled out because inside the class plain sum16 names the member, not the
  // function.
  image.sum16 = fwu::sum16(bytes);
  return image;
}

std::optional<FirmwareImage> FirmwareImage::fromModule(const Module& module) {
  auto bytes = module.resource("FW", kFirmwareResourceId);
  if (!bytes) return std::nullopt;
  return fromBytes(*bytes);
}

std::optional<FirmwareImage> FirmwareImage::fromLibraryFile(const std::filesystem::path& path) {
  auto module = Module::load(path);
  if (!module) return std::nullopt;
  return fromModule(*module);  // the library is unloaded when module goes
}

std::vector<uint8_t> enterIspRequest(size_t length, uint8_t token, bool fallback) {
  // Built with at least 7 bytes so that the fixed indexes below stay in bounds, then cut or left
  // zero-padded to the length asked for. A length of 5 would lose the two entry parameters.
  std::vector<uint8_t> r(std::max<size_t>(length, 7), 0);
  r[0] = fallback ? 0x40 : 0x00;
  r[1] = fallback ? 0x44 : 0x55;
  r[2] = token;
  r[3] = 0x01;
  r[4] = kEnterIspCommand;
  r[5] = kLoaderEntryParam[0];
  r[6] = kLoaderEntryParam[1];
  r.resize(length);
  return r;
}

std::vector<uint8_t> resetToApRequest(char form, size_t length) {
  // Same approach as enterIspRequest, with 2 bytes as the minimum. Any form other than 'B' or 'C'
  // is built as 'A'.
  std::vector<uint8_t> r(std::max<size_t>(length, 2), 0);
  r[0] = form == 'B' ? 0x40 : form == 'C' ? 0x0C : 0x00;
  r[1] = 0x44;
  r.resize(length);
  return r;
}

// Clears the buffer and writes the size as three bytes, highest first: 0x012345 becomes 01 23 45
// at indexes 5 to 7. A buffer under 9 bytes is only cleared, and downloadImage refuses such a
// length beforehand.
void fillDownloadStart(std::span<uint8_t> buffer, uint32_t imageSize) {
  std::fill(buffer.begin(), buffer.end(), 0);
  if (buffer.size() < 9) return;
  buffer[1] = 0x33;
  buffer[5] = uint8_t(imageSize >> 16);
  buffer[6] = uint8_t(imageSize >> 8);
  buffer[7] = uint8_t(imageSize);
}

// Returns how many image bytes the report carries, 0 when none are left or there is no room. With
// a 65-byte buffer and a 100-byte image the first report carries 64 and the second 36; bytes past
// those 36 keep what the previous report left there.
size_t fillDataReport(std::span<uint8_t> buffer, std::span<const uint8_t> image, size_t offset) {
  if (buffer.empty() || offset >= image.size()) return 0;
  size_t k = std::min(buffer.size() - 1, image.size() - offset);
  buffer[0] = 0x00;
  std::memcpy(buffer.data() + 1, image.data() + offset, k);
  return k;
}

void fillVerifyRequest(std::span<uint8_t> buffer) {
  // Only the first nine bytes are cleared; the rest of the buffer still holds the last data
  // report.
  size_t n = std::min<size_t>(buffer.size(), 9);
  std::fill(buffer.begin(), buffer.begin() + n, 0);
  if (buffer.size() > 1) buffer[1] = 0x22;
  if (buffer.size() > 7) buffer[7] = 0x02;
}

bool verifyAnswerMatches(std::span<const uint8_t> answer, uint16_t sum) {
  // The answer holds the sum high byte first, so 0x2AD4 must appear as 2A at index 1 and D4 at
  // index 2. A shorter answer never matches.
  return answer.size() >= 3 && answer[1] == uint8_t(sum >> 8) && answer[2] == uint8_t(sum & 0xFF);
}

bool isIspInterfacePath(const std::string& path) {
  static const char* const kPrefixes[] = {"\\\\?\\HID#Vid_f5a1&Pid_030b#", "\\\\?\\HID#Vid_f5a1&Pid_0332#"};
  for (const char* prefix : kPrefixes)
    if (startsWithNoCase(path, prefix)) return true;
  return false;
}

bool isIspDevice(const HidDeviceInfo& info) {
  // The ids decide first; the path is a second way to recognise a loader whose id fields do not
  // say so.
  if (info.vendorId == kVendorId && (info.productId == kPidIsp || info.productId == kPidIspAlt)) return true;
  return isIspInterfacePath(info.path);
}

// ---- Download --------------------------------------------------------------

bool downloadImage(HidDevice& device, size_t featureLength, const FirmwareImage& image,
                   const DownloadLimits& limits, Clock& clock, const Progress& progress, const CancelToken* cancel) {
  // Counts accepted bytes only. The lambda below reads it by reference, so each progress call
  // tells the count of that moment.
  size_t sent = 0;
  auto report = [&](int percent) {
    if (progress) progress(percent, uint32_t(sent));
  };
  if (featureLength < 9) return false;
  std::vector<uint8_t> buffer(featureLength, 0);
  fillDownloadStart(buffer, image.size());
  if (device.setFeature(buffer) != 0) return false;
  report(0);
  // The loader gets time in proportion to the image size before the first data report.
  clock.sleepMs(eraseWaitMs(image.size()));

  // Data phase: the same buffer carries on from the start report.
  bool aborted = false;
  int lastReported = 0;
  while (sent < image.bytes.size()) {
    // Cancelling is looked at between reports, so a report that is being resent is first accepted
    // or given up.
    if (cancel && cancel->cancelled()) {
      aborted = true;
      break;
    }
    size_t k = fillDataReport(buffer, image.bytes, sent);
    bool accepted = device.setFeature(buffer) == 0;
    // Sends the unchanged buffer again after a pause; a maxResends of 3 allows four sends in all.
    // sent has not moved yet, so no image byte is skipped.
    for (uint32_t resend = 0; !accepted && resend < limits.maxResends; ++resend) {
      clock.sleepMs(kResendPauseMs);
      accepted = device.setFeature(buffer) == 0;
    }
    if (!accepted) {
      aborted = true;
      break;
    }
    sent += k;
    // The 64-bit product keeps sent * 100 from overflowing where size_t has 32 bits.
    int percent = int(uint64_t(sent) * 100 / image.bytes.size());
    // Reports only after a full step since the last report. With a step of 5, 64 of 1000 bytes
    // give 6 percent, and the next report is due at 11 or more.
    if (percent - lastReported >= limits.progressStep) {
      report(percent);
      lastReported = percent;
    }
  }
  // Also sent after an abort, where the byte count still tells how far the data got. The -1 that
  // may follow is a sign to clear the bar, not a percentage.
  report(100);
  if (limits.erasesBar) report(-1);
  // After a failed send the verify exchange can still take place if the limits ask for it, but not
  // after a cancel. The last line returns false for an aborted download whatever the answer says.
  if (aborted && (!limits.verifyAfterAbort || (cancel && cancel->cancelled()))) return false;

  fillVerifyRequest(buffer);
  if (device.setFeature(buffer) != 0) return false;
  buffer[0] = 0x00;
  if (device.getFeature(buffer) != 0) return false;
  return !aborted && verifyAnswerMatches(buffer, image.sum16);
}

bool sendResetToAp(HidDevice& device, const HidDeviceInfo& lengths, bool setupFallbacks) {
  size_t l = lengths.featureReportLength;
  // The setup accepts a feature report of exactly 8 bytes, the other caller needs more than 8.
  // Forms B and C are tried only for the setup, each after the one before could not be sent; C
  // goes out as an output report and is judged by that length.
  bool formA = setupFallbacks ? l >= 8 : l > 8;
  if (formA && device.setFeature(resetToApRequest('A', l)) == 0) return true;
  if (!setupFallbacks) return false;
  if (l >= 8 && device.setFeature(resetToApRequest('B', l)) == 0) return true;
  size_t out = lengths.outputReportLength;
  return out >= 8 && device.writeOutput(resetToApRequest('C', out)) == 0;
}

// ---- Events ----------------------------------------------------------------

const char* firmwareStepName(FirmwareStep step) {
  switch (step) {
    case FirmwareStep::Loader: return "loader";
    case FirmwareStep::Download: return "download";
    case FirmwareStep::Restart: return "restart";
    case FirmwareStep::Close: return "close";
    case FirmwareStep::Return: return "return";
    // Steps without an event name give an empty string, which fail() in run() uses to send no
    // event for them.
    default: return "";
  }
}

namespace {
OperationEvent eventOf(EventKind kind, const std::string& step) {
  OperationEvent e;
  e.kind = kind;
  e.operation = kFirmwareUpdateName;
  e.step = step;
  return e;
}
}  // namespace

void FirmwareEvents::started(const std::string& step, uint64_t total) {
  // Each method of this class returns quietly without a sink, so the sequence can report without
  // checking.
  if (!sink_) return;
  OperationEvent e = eventOf(EventKind::Started, step);
  e.total = total;
  sink_->onEvent(e);
}

void FirmwareEvents::progress(uint64_t done, uint64_t total) {
  if (!sink_) return;
  OperationEvent e = eventOf(EventKind::Progress, "download");
  e.done = done;
  e.total = total;
  sink_->onEvent(e);
}

void FirmwareEvents::waiting(const std::string& step, const std::string& what, uint32_t ms) {
  if (!sink_) return;
  OperationEvent e = eventOf(EventKind::Waiting, step);
  e.text = what;
  e.waitMs = ms;
  sink_->onEvent(e);
}

void FirmwareEvents::ended(const std::string& step, bool passed) {
  if (sink_) sink_->onEvent(eventOf(passed ? EventKind::Finished : EventKind::Failed, step));
}

void FirmwareEvents::closing(const FirmwareUpdateResult& result, const std::string& caption) {
  if (!sink_) return;
  // The empty step marks the end of the whole update and pairs with the started("") in
  // runSetupFirmwareUpdate.
  OperationEvent e = eventOf(result.passed() ? EventKind::Finished : EventKind::Failed, "");
  e.text = result.message;
  e.caption = caption;
  e.message = result.message.empty() ? MessageKind::None : result.passed() ? MessageKind::Pass : MessageKind::Error;
  sink_->onEvent(e);
}

// ---- Signals ---------------------------------------------------------------

void DeviceSignals::deviceArrived(const HidDeviceInfo& info) {
  // An arrival counts only while the sequence waits for that kind; in any other state it is
  // ignored and not remembered.
  if (waitState.load() == kAwaitArrival && isIspDevice(info)) event.set();
  if (waitState.load() == kAwaitApBack && info.vendorId == kVendorId && info.productId == kPidAp) event.set();
}

void DeviceSignals::deviceRemoved(const HidDeviceInfo& info) {
  if (waitState.load() == kAwaitRemoval && isIspDevice(info)) event.set();
}

// ---- The setup's sequence --------------------------------------------------

SetupFirmwareUpdate::SetupFirmwareUpdate(HidBackend& backend, Clock& clock, DeviceSignals& deviceSignals,
                                         Progress progress, EventSink* sink, const CancelToken* cancel,
                                         AdapterSelector selector)
    : backend_(backend),
      clock_(clock),
      signals_(deviceSignals),
      progress_(std::move(progress)),
      events_(sink),
      cancel_(cancel),
      selector_(std::move(selector)) {}

SetupFirmwareUpdate::~SetupFirmwareUpdate() = default;

void SetupFirmwareUpdate::close() {
  device_.reset();
  // Cleared together with the device so that no later request is sized by an adapter that is
  // closed.
  adapter_.featureReportLength = 0;
}

bool SetupFirmwareUpdate::findAdapter(uint16_t vendorId, uint16_t productId) {
  // Releases the device held so far, even when the search then finds nothing.
  close();
  for (const HidDeviceInfo& candidate : backend_.enumerate()) {
    // A node names the adapter in its application only: its loader shows up
    // on a node of its own.
    const bool loaderOnNode = selector_.kind() == AdapterSelector::Kind::Node && isIspDevice(candidate);
    if (!loaderOnNode && !selector_.matches(candidate)) continue;
    uint32_t error = 0;
    auto device = backend_.open(candidate.path, &error);
    if (!device) continue;
    const HidDeviceInfo& info = device->info();
    // The ids are taken from the opened device, not from the enumerated entry, so each selected
    // candidate has to be opened before it can be ruled out.
    if (info.vendorId != vendorId || info.productId != productId) continue;  // closed here
    if (info.featureReportLength == 0) continue;
    adapter_ = info;
    device_ = std::move(device);
    // Stays set once any search succeeds, in either mode; run() uses it to tell a missing adapter
    // from one that failed.
    anyAdapter_ = true;
    return true;
  }
  return false;
}

bool SetupFirmwareUpdate::findIspAdapter() {
  return findAdapter(kVendorId, kPidIsp) || findAdapter(kVendorId, kPidIspAlt);
}

uint8_t SetupFirmwareUpdate::freshToken() {
  std::srand(unsigned(clock_.now()));
  return uint8_t(std::rand() & 0xFF);
}

EnterIspResult SetupFirmwareUpdate::enterIsp(uint16_t apProductId) {
  if (!findAdapter(kVendorId, apProductId)) {
    // No application was found, but an adapter whose last update broke off may still be in its
    // loader, and the download can start from there.
    if (findIspAdapter()) {
      close();
      signals_.waitState = kIspPresent;
      return EnterIspResult::AlreadyInIsp;
    }
    return EnterIspResult::Failed;
  }
  // Event and state are prepared before the request goes out; otherwise a loader that arrives
  // quickly would be missed.
  signals_.event.reset();
  signals_.waitState = kAwaitArrival;
  bool sent = false;
  size_t l = adapter_.featureReportLength;
  if (l >= 8) {
    uint8_t token = freshToken();
    // The fallback form is sent only when the first is refused, and carries the same token.
    sent = device_->setFeature(enterIspRequest(l, token, false)) == 0 ||
           device_->setFeature(enterIspRequest(l, token, true)) == 0;
  }
  // The application's handle is of no more use: the loader appears as a device of its own, which
  // download() looks up.
  close();
  if (waitSignal("loader", kWaitLoaderText, kArrivalWaitMs)) {
    signals_.waitState = kIspPresent;
    return EnterIspResult::Success;
  }
  // A missing arrival signal is no failure if a request was accepted, because download() searches
  // for the loader itself.
  return sent && !cancelled() ? EnterIspResult::Success : EnterIspResult::Failed;
}

bool SetupFirmwareUpdate::waitSignal(const char* step, const char* what, uint32_t ms) {
  events_.waiting(step, what, ms);
  // False means either that the time ran out or that the update was cancelled, even if the signal
  // came; callers ask cancelled() to tell them apart.
  return clock_.waitEvent(signals_.event, ms) && !cancelled();
}

bool SetupFirmwareUpdate::download(const FirmwareImage& image) {
  // An empty image counts as done, with no search and no download events.
  if (image.size() == 0) return true;
  bool found = false;
  for (uint32_t attempt = 0; attempt < kIspSearchTries && !found && !cancelled(); ++attempt) {
    found = findIspAdapter();
    if (found) break;
    // Announced once, after the first miss, with the pauses of all tries added up.
    if (attempt == 0) events_.waiting("loader", kWaitLoaderText, kIspSearchTries * kIspSearchPauseMs);
    clock_.sleepMs(kIspSearchPauseMs);
  }
  if (!found) return false;
  events_.started("download", image.size());
  const Progress progress = [&](int percent, uint32_t sent) {
    if (progress_) progress_(percent, sent);
    // Negative values only clear the caller's bar and are kept out of the events.
    if (percent >= 0) events_.progress(sent, image.size());
  };
  bool ok = downloadImage(*device_, adapter_.featureReportLength, image, kSetupLimits, clock_, progress, cancel_);
  // Applied after a failed download too, before the device is closed.
  clock_.sleepMs(kInstallSettleMs);
  close();
  events_.ended("download", ok);
  return ok;
}

bool SetupFirmwareUpdate::resetToAp() {
  if (!findIspAdapter()) return false;
  signals_.event.reset();
  signals_.waitState = kAwaitRemoval;
  // The removal signal alone is enough for success, and so is an accepted request without the
  // signal. Whether the application really runs is left to backInAp().
  bool accepted = sendResetToAp(*device_, adapter_, true);
  close();
  if (waitSignal("restart", kWaitRestartText, kSetupRemovalWaitMs)) {
    signals_.waitState = kWaitNone;
    return true;
  }
  return accepted && !cancelled();
}

bool SetupFirmwareUpdate::backInAp() {
  signals_.waitState = kAwaitApBack;
  bool back = false;
  for (uint32_t attempt = 0; attempt < kApReturnTries && !back && !cancelled(); ++attempt) {
    // Reset before the search, not after it: an adapter that arrives between the search and the
    // wait then still ends the wait at once.
    signals_.event.reset();
    back = findAdapter(kVendorId, kPidAp);
    if (back) break;
    if (attempt == 0) events_.waiting("return", kWaitReturnText, kApReturnTries * kApReturnPauseMs);
    clock_.waitEvent(signals_.event, kApReturnPauseMs);
  }
  close();
  signals_.waitState = kWaitNone;
  return back;
}

FirmwareUpdateResult SetupFirmwareUpdate::run(const FirmwareImage& image) {
  // The end at a step: its Failed event (the download tells its own), and
  // the result with the setup's text; a cancel says so instead.
  auto fail = [&](FirmwareStep step, Outcome outcome, const char* text) {
    if (step != FirmwareStep::Download && *firmwareStepName(step)) events_.ended(firmwareStepName(step), false);
    FirmwareUpdateResult result(step);
    result.outcome = cancelled() ? Outcome::Cancelled : outcome;
    result.message = cancelled() ? kCancelledText : text;
    return result;
  };
  anyAdapter_ = false;
  events_.started("loader");
  EnterIspResult entered = enterIsp(kPidAp);
  // The second product id is tried only after a real failure, not after a cancel.
  if (entered == EnterIspResult::Failed && !cancelled()) entered = enterIsp(kPidApAlt);
  if (entered == EnterIspResult::Failed || cancelled()) {
    // Neither mode found: nothing was there to update.
    if (!anyAdapter_) {
      // The Adapter step has no event name, so fail() sends nothing for it and the loader step
      // started above has to be ended here.
      events_.ended("loader", false);
      return fail(FirmwareStep::Adapter, Outcome::NoAdapter, kSetupResetIspFailedText);
    }
    return fail(FirmwareStep::Loader, Outcome::AdapterError, kSetupResetIspFailedText);
  }
  events_.ended("loader", true);
  if (!download(image) || cancelled()) return fail(FirmwareStep::Download, Outcome::AdapterError, kSetupWriteFailedText);
  events_.started("restart");
  if (!resetToAp() || cancelled()) return fail(FirmwareStep::Restart, Outcome::AdapterError, kSetupResetApFailedText);
  events_.ended("restart", true);
  // An accepted restart is not enough: the adapter is upgraded only when it
  // runs its application again.
  events_.started("return");
  if (!backInAp() || cancelled()) return fail(FirmwareStep::Return, Outcome::AdapterError, kNotBackText);
  events_.ended("return", true);
  FirmwareUpdateResult done(FirmwareStep::Done);
  done.outcome = Outcome::Passed;
  done.message = kSetupUpgradedText;
  return done;
}

FirmwareUpdateResult runSetupFirmwareUpdate(const FirmwareImage& image, const AdapterSelector& selector,
                                            const SetupUpdatePorts& ports) {
  FirmwareEvents events(ports.sink);
  // Exchange sets the flag and reads its old value in one step, so of two callers only one sees 0.
  // The other returns before any event is sent.
  if (ports.busy && ports.busy->exchange(1) != 0) {
    FirmwareUpdateResult busy(FirmwareStep::Busy);
    busy.outcome = Outcome::Busy;
    return busy;
  }
  events.started("");
  // Backend, clock and signals are required and dereferenced here; the sink and the busy flag may
  // be null.
  SetupFirmwareUpdate update(*ports.backend, *ports.clock, *ports.deviceSignals, {}, ports.sink, ports.cancel,
                             selector);
  FirmwareUpdateResult result = update.run(image);
  events.closing(result, result.passed() ? kSetupPassCaption : kSetupErrorCaption);
  return result;
}

}  // namespace tolvar::fwu
