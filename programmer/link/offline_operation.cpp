/*
 * Stores a code image and its off-line header in the adapter, then reads the code back to check
 * what was stored. runUpdateProgrammer supplies a sink if there is none and drives one OfflineRun.
 * Its run() connects, checks the firmware, settles the settings, sends header and code, verifies
 * and closes. From the header on, a local result steers the flow: once it is no longer Done, the
 * later transfers are skipped. Each return goes through end(), which sends the one closing event.
 */
#include "programmer/link/offline_operation.h"

#include <algorithm>

#include "platform/errors.h"
#include "programmer/link/adapter_state.h"
#include "programmer/link/command_exchange.h"

namespace tolvar::programmer {

namespace {

// Serves a single run. It keeps references to the job and the ports, so both must outlive it, and
// the driver, clock and sink pointers must be set because the constructor dereferences them.
class OfflineRun {
 public:
  OfflineRun(const OfflineJob& job, const OperationPorts& ports)
      : job_(job), ports_(ports), driver_(*ports.driver),
        link_{driver_, *ports.clock, *ports.sink, kUpdateProgrammerName, ports.cancel} {}
  OfflineModeResult run();

 private:
  std::string text(uint16_t id) const { return ports_.text ? ports_.text(id) : std::string(); }
  // Completes the result before it is reported: firmware findings, settings, message and outcome
  // come from here, so run() only has to name step, command and error. An empty message also
  // clears the caption and sets MessageKind::None.
  OfflineModeResult end(OfflineModeResult r, const std::string& message = {}, MessageKind kind = MessageKind::Error,
                        const std::string& caption = {}) {
    r.firmware = firmware_;
    r.settings = settings_;
    r.message = message;
    r.outcome = outcomeOf(r.step, r.adapter);
    OperationEvent e;
    e.kind = r.passed() ? EventKind::Finished : EventKind::Failed;
    e.operation = kUpdateProgrammerName;
    e.text = message;
    e.caption = message.empty() ? std::string() : caption.empty() ? text(kTextUtError) : caption;
    e.message = message.empty() ? MessageKind::None : kind;
    ports_.sink->onEvent(e);
    return r;
  }
  // Reads firmware_, so the check's findings must be stored before a FirmwareCheck end is
  // reported. Header, Code, ReadBack and Close have no case of their own and come out as
  // AdapterError.
  Outcome outcomeOf(OfflineStep step, AdapterState adapter) const {
    switch (step) {
      case OfflineStep::Done: return Outcome::Passed;
      case OfflineStep::Busy: return Outcome::Busy;
      case OfflineStep::Connect:
        return adapter == AdapterState::Loader || adapter == AdapterState::Isp ? Outcome::FirmwareMismatch
                                                                               : Outcome::NoAdapter;
      case OfflineStep::FirmwareCheck:
        return firmware_.state == FirmwareState::Mismatch ? Outcome::FirmwareMismatch : Outcome::FirmwareUnchecked;
      case OfflineStep::Compare: return Outcome::VerifyMismatch;
      case OfflineStep::EmptyCode:
      case OfflineStep::TooLarge: return Outcome::BadInput;
      case OfflineStep::Cancelled:
      case OfflineStep::Quit: return Outcome::Cancelled;
      default: return Outcome::AdapterError;
    }
  }
  // Builds the result of a failed block from what the transfer left in link_. A cancelled transfer
  // becomes Quit whatever step it was in, which later suppresses the failure message.
  OfflineModeResult afterBlock(OfflineStep step, uint8_t command) const {
    OfflineModeResult r{link_.cancelled ? OfflineStep::Quit : step, command, std::nullopt, link_.lastError};
    if (link_.lastStatus) r.status = link_.lastStatus->code;
    return r;
  }

  const OfflineJob& job_;
  const OperationPorts& ports_;
  AdapterDriver& driver_;
  LinkContext link_;
  FirmwareCheck firmware_;
  OfflineSettings settings_;
};

OfflineModeResult OfflineRun::run() {
  link_.tell(EventKind::Started, "");
  if (int connected = driver_.connect(0, 0, 1); connected != 0) {
    driver_.disconnect();
    // Looks for the reason of the failed connect, after the disconnect. A Loader or Isp finding
    // turns the outcome from NoAdapter into FirmwareMismatch, and its text, if there is one,
    // replaces the general message.
    const AdapterFinding found = findAdapterState(driver_, connected);
    OfflineModeResult r{OfflineStep::Connect, 0, std::nullopt, uint32_t(connected)};
    r.adapter = found.state;
    r.adapterProductId = found.productId;
    return end(r, found.text.empty() ? text(kTextNoAdapter) : found.text);
  }
  firmware_ = checkAdapterFirmware(driver_, link_.clock, link_.sink, kUpdateProgrammerName, text(kTextDetectAdapter));
  if (firmware_.state != FirmwareState::Matches) {
    // The connection stays open if the keepConnection callback says so; without a callback the
    // adapter is closed.
    if (!(ports_.keepConnection && ports_.keepConnection())) driver_.disconnect();
    return end({OfflineStep::FirmwareCheck});
  }
  // The settings; the adapter stays open when they are not confirmed.
  settings_ = job_.settings;
  // The callback edits settings_, a copy, so the caller's job stays unchanged. Without a callback
  // the given settings go into the header.
  if (job_.confirmSettings && !job_.confirmSettings(settings_)) return end({OfflineStep::Cancelled});

  const std::vector<uint8_t>& code = job_.image;
  // Ends before the header is built, so neither command 27 nor command 28 is sent for an empty
  // image.
  if (code.empty()) return end({OfflineStep::EmptyCode}, text(kTextFileSizeZero), MessageKind::Error, text(kTextFail));
  const uint32_t length = uint32_t(code.size());

  OfflineModeResult result{OfflineStep::Done};
  CurrentPart part = job_.part;
  // Size and checksum go into a copy of the part, and must be set before buildOfflineHeader reads
  // them.
  part.codeSize = length;
  part.codeChecksum = byteSum16(code);
  const std::vector<uint8_t> header = buildOfflineHeader(part, settings_, code);
  // The order of this chain matters: the header goes out before the capacity is tested. With a
  // capacity of 8192 and an image of 9000 bytes, command 27 is sent, command 28 is not, and the
  // step is TooLarge.
  if (driver_.handle() == 0) {
    result = {OfflineStep::Header, kCmdOfflineHeader, std::nullopt, kErrorInvalidHandle};
  } else if (sendBlock(link_, kCmdOfflineHeader, "download", header, 0) != 1) {
    result = afterBlock(OfflineStep::Header, kCmdOfflineHeader);
  } else if (length > part.capacity) {
    // A code larger than the part is not sent, and the job counts as failed.
    result = {OfflineStep::TooLarge};
  } else if (sendBlock(link_, kCmdOfflineCode, "download", code, 0) != 1) {
    result = afterBlock(OfflineStep::Code, kCmdOfflineCode);
  }
  if (result.passed()) {
    // The verify: a read that does not deliver the stored code leaves the
    // job unverified, and fails the operation as a difference does.
    OperationEvent comparing;
    comparing.kind = EventKind::Waiting;
    comparing.operation = kUpdateProgrammerName;
    comparing.step = "verify";
    comparing.text = text(kTextComparing);
    link_.sink.onEvent(comparing);
    link_.tell(EventKind::Started, "verify", 0, length);
    // Zero means the bytes arrived; another value is the error code that goes into the result
    // below.
    const int read = driver_.readData(kCmdReadOfflineCode, int(length));
    bool same = false;
    // A failed read leaves same false, so stale buffer content is never compared. std::equal gets
    // no end for the second range: readBack() must hold at least as many bytes as the code.
    if (read == 0) {
      auto back = driver_.readBack();
      same = std::equal(code.begin(), code.end(), back.begin());
    }
    if (same) {
      link_.tell(EventKind::Finished, "verify", length, length);
    } else {
      OperationEvent failed;
      failed.kind = EventKind::Failed;
      failed.operation = kUpdateProgrammerName;
      failed.step = "verify";
      failed.total = length;
      if (read == 0) {  // "Checksum failed !" with the question sound
        failed.done = length;
        failed.text = text(kTextChecksumFailed);
        failed.caption = text(kTextUtError);
        failed.message = MessageKind::Error;
        failed.beep = true;
      }
      link_.sink.onEvent(failed);
    }
    // Separates the two ways to fail: ReadBack carries the driver's error, Compare means that the
    // read worked but the bytes differ.
    if (read != 0) result = {OfflineStep::ReadBack, kCmdReadOfflineCode, std::nullopt, uint32_t(read)};
    else if (!same) result = {OfflineStep::Compare, kCmdReadOfflineCode};
  }
  const int closed = driver_.disconnect();
  // A failed close counts only when all else passed, so it can't hide an earlier error.
  if (result.passed() && closed != 0) result = {OfflineStep::Close, 0, std::nullopt, uint32_t(closed)};
  if (result.passed()) return end(result, text(kTextProgrammerOk), MessageKind::Pass, text(kTextPass));
  if (result.step == OfflineStep::ReadBack) return end(result, text(kTextProgrammerFailed) + "\n" + kStoredReadBackFailedText);
  // A cancelled run ends without text, so its closing event is Failed with no message to show.
  if (result.step == OfflineStep::Quit) return end(result);
  return end(result, text(kTextProgrammerFailed));
}

}  // namespace

OfflineModeResult runUpdateProgrammer(const OfflineJob& job, const OperationPorts& ports) {
  NullSink none;
  OperationPorts p = ports;
  if (!p.sink) p.sink = &none;
  return OfflineRun(job, p).run();
}

}  // namespace tolvar::programmer
