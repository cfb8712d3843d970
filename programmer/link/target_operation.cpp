/*
 * Runs the steps chosen in a TargetJob against the target behind the adapter and reports them as
 * events, without any window. TargetRun::run() opens the adapter, checks its firmware, starts the
 * link and checks the part; a failure there returns at once. The later steps share one result:
 * when it stops being Done, the following steps are skipped but the link is still ended and the
 * adapter closed, apart from the early returns for a failed erase and a reported difference.
 * eraseChip() also stands alone for callers with a LinkContext. Every return of run() passes
 * through end(), which sends the closing event.
 */
#include "programmer/link/target_operation.h"

#include "programmer/link/adapter_state.h"

#include <algorithm>
#include <cstdio>

#include "platform/errors.h"

namespace tolvar::programmer {

namespace {

// The operation's state from start to end.
class TargetRun {
 public:
  // Binds references to the job and the ports and dereferences driver, clock and sink, so those
  // three pointers must be set and everything must outlive the run.
  TargetRun(const TargetJob& job, const OperationPorts& ports)
      : job_(job), ports_(ports), driver_(*ports.driver),
        link_{driver_, *ports.clock, *ports.sink, kUpdateTargetName, ports.cancel} {}

  UpdateTargetResult run();

 private:
  std::string text(uint16_t id) const { return ports_.text ? ports_.text(id) : std::string(); }
  // Drops the send result on purpose of its callers: they already have a result to return, or send
  // the closing idle command.
  void command(uint8_t cmd) { driver_.sendCommand(cmd, 1); }
  // Fills the first two parameter bytes of the driver. It has to come before the command that uses
  // them.
  void setParams(uint8_t a, uint8_t b) {
    driver_.params()[0] = a;
    driver_.params()[1] = b;
  }
  // Used by the early failure ends. The closing sequence of run() calls disconnect() itself and
  // does not ask keepConnection.
  void close() {
    if (!(ports_.keepConnection && ports_.keepConnection())) driver_.disconnect();
  }
  // The closing event of the operation, with the message it shows.
  UpdateTargetResult end(UpdateTargetResult r, const std::string& message = {}, MessageKind kind = MessageKind::Error,
                         const std::string& caption = {}, bool owned = true, bool beep = false) {
    r.firmware = firmware_;
    r.message = message;
    // outcomeOf() looks at firmware_, the step and the adapter state, so run() must have set these
    // before it calls end().
    r.outcome = outcomeOf(r);
    OperationEvent e;
    e.kind = r.passed() ? EventKind::Finished : EventKind::Failed;
    e.operation = kUpdateTargetName;
    e.text = message;
    // A message without its own caption gets the general error caption; no message means no
    // caption and MessageKind::None, so the event still closes the operation but has nothing to
    // show.
    e.caption = message.empty() ? std::string() : caption.empty() ? text(kTextUtError) : caption;
    e.message = message.empty() ? MessageKind::None : kind;
    e.owned = owned;
    e.beep = beep;
    ports_.sink->onEvent(e);
    return r;
  }
  // Reduces the step to the common outcome. Steps not listed, such as Erase, Program or LinkEnd,
  // count as AdapterError.
  Outcome outcomeOf(const UpdateTargetResult& r) const {
    switch (r.step) {
      case TargetStep::Done: return Outcome::Passed;
      case TargetStep::Busy: return Outcome::Busy;
      case TargetStep::Connect:
        return r.adapter == AdapterState::Loader || r.adapter == AdapterState::Isp ? Outcome::FirmwareMismatch
                                                                                   : Outcome::NoAdapter;
      case TargetStep::FirmwareCheck:
        return firmware_.state == FirmwareState::Mismatch ? Outcome::FirmwareMismatch : Outcome::FirmwareUnchecked;
      case TargetStep::Compare: return Outcome::VerifyMismatch;
      case TargetStep::Quit: return Outcome::Cancelled;
      default: return Outcome::AdapterError;
    }
  }
  // Turns a status exchange into a result: a valid report gives status, and anything else gives
  // error. A send error takes precedence over a read error, since without a sent command the read
  // says nothing.
  static UpdateTargetResult at(TargetStep step, uint8_t cmd, const CommandStatus& answer) {
    UpdateTargetResult r{step, cmd};
    // A report whose token echo differs is no valid answer.
    if (answer.status && answer.tokenMatches) r.status = answer.status->code;
    else if (answer.status) r.error = kErrorInvalidData;
    else r.error = answer.sendResult != 0 ? uint32_t(answer.sendResult) : answer.readResult;
    return r;
  }
  UpdateTargetResult afterBlock(TargetStep step, uint8_t cmd) const {
    // Cancellation during the block overrides the step that was given, so the caller need not test
    // for it.
    UpdateTargetResult r{link_.cancelled ? TargetStep::Quit : step, cmd, std::nullopt, link_.lastError};
    if (link_.lastStatus) r.status = link_.lastStatus->code;
    return r;
  }

  const TargetJob& job_;
  const OperationPorts& ports_;
  AdapterDriver& driver_;
  LinkContext link_;
  FirmwareCheck firmware_;
};

UpdateTargetResult TargetRun::run() {
  const CurrentPart& part = job_.part;
  const TargetSteps& steps = job_.steps;
  link_.tell(EventKind::Started, "");
  // Open the adapter.
  if (driver_.handle() != 0) driver_.disconnect();
  // Any earlier handle is closed first, so the run starts on a connection of its own. A nonzero
  // return is the error code.
  if (int opened = driver_.connect(0, 0, 1); opened != 0) {
    close();
    const AdapterFinding found = findAdapterState(driver_, opened);
    UpdateTargetResult r{TargetStep::Connect, 0, std::nullopt, uint32_t(opened)};
    r.adapter = found.state;
    r.adapterProductId = found.productId;
    return end(r, found.text.empty() ? text(kTextUtNoAdapter) : found.text);
  }
  // Firmware check.
  firmware_ = checkAdapterFirmware(driver_, link_.clock, link_.sink, kUpdateTargetName, text(kTextDetectAdapter));
  if (firmware_.state != FirmwareState::Matches) {
    // The close comes before findAdapterState() looks for the reason of the failure.
    close();
    return end({TargetStep::FirmwareCheck});
  }
  // Target link. An error the adapter reports here leaves it open.
  setParams(part.deviceBytes[0], part.deviceBytes[1]);
  CommandStatus link = sendStatusCommand(driver_, link_.clock, kCmdLinkStart);
  // A missing report and one with a foreign token are treated alike: the link state is unknown, so
  // command 4 is sent before the adapter is closed.
  if (!link.status || !link.tokenMatches) {
    command(kCmdLinkEnd);
    close();
    return end(at(TargetStep::LinkStart, kCmdLinkStart, link));
  }
  if (link.status->code != brisa::kStatusOk) {
    // A status without a known text gets a general one, except kStatusVoltage, which may end with
    // an empty message and then shows nothing.
    std::string message = statusMessage(*link.status, kLinkStartWindow);
    if (message.empty() && link.status->code != brisa::kStatusVoltage) message = "Can't handle the error code!";
    return end(at(TargetStep::LinkStart, kCmdLinkStart, link), message, MessageKind::AdapterError,
               kExchangeErrorCaption);
  }
  // Part check.
  setParams(uint8_t(part.partIndex), uint8_t(part.partIndex >> 8));
  // The part index travels low byte first: index 0x0123 puts 0x23 in params()[0] and 0x01 in
  // params()[1].
  CommandStatus check = sendStatusCommand(driver_, link_.clock, kCmdPartCheck);
  if (!check.status || !check.tokenMatches) {
    command(kCmdLinkEnd);
    close();
    // Only a read that ended in kErrorInvalidData without a report is shown as a missing target.
    // Other failures, a wrong token among them, end without a message.
    const bool noTarget = !check.status && check.readResult == kErrorInvalidData;
    return end(at(TargetStep::PartCheck, kCmdPartCheck, check), noTarget ? text(kTextUtNoTarget) : std::string());
  }
  // Two codes let the run go on, kStatusOk and kStatusPartAccepted. Of the others, three get a
  // message and the rest end silently with the code in the result.
  if (const uint16_t code = check.status->code; code != brisa::kStatusOk && code != brisa::kStatusPartAccepted) {
    UpdateTargetResult r = at(TargetStep::PartCheck, kCmdPartCheck, check);
    if (code == brisa::kStatusChecksum || code == brisa::kStatusNoResponse)
      return end(r, statusMessage(*check.status, kTransferWindow), MessageKind::AdapterError, kExchangeErrorCaption);
    if (code == brisa::kStatusWrongPart)
      return end(r, text(kTextUtTargetIsNot) + " \"" + part.name + "\" !");
    return end(r);
  }
  // A cancelled run stops before each step that changes or reads the target.
  auto cancelled = [this] { return ports_.cancel && ports_.cancel->cancelled(); };
  // From here on result is the gate: each later step asks result.passed() first, so the first
  // failure is the one that is returned.
  UpdateTargetResult result{TargetStep::Done};
  // Erase.
  if (steps.erase && cancelled()) {
    result = {TargetStep::Quit};
  } else if (steps.erase) {
    link_.tell(EventKind::Started, "erase", 0, 1);
    // The report lands in link_.lastStatus. kErrorInvalidData only says that no valid report came,
    // so the result takes the closer reason from link_.lastError instead.
    if (uint32_t erased = eraseChip(link_, &link_.lastStatus); erased != 0) {
      command(kCmdLinkEnd);
      close();
      UpdateTargetResult r{TargetStep::Erase, kCmdEraseChip, std::nullopt,
                           erased == kErrorInvalidData ? link_.lastError : erased};
      // kErrorNotReady means that a valid report carried an error code, so only then is there a
      // status to pass on.
      if (erased == kErrorNotReady && link_.lastStatus) r.status = link_.lastStatus->code;
      return end(r);
    }
    link_.tell(EventKind::Finished, "erase", 1, 1);
  }
  // Program, read back and compare. A read-back that does not deliver the
  // code leaves the target unverified: the operation fails, and the option
  // bytes are not written.
  const uint32_t length = uint32_t(job_.image.size());
  if (result.passed() && cancelled()) result = {TargetStep::Quit};
  if (result.passed() && length > 0 && (steps.program || steps.verify)) {
    // One byte longer than the code; the extra zero is neither sent nor compared, as both uses
    // stop at length.
    std::vector<uint8_t> buffer(size_t(length) + 1, 0);
    std::copy(job_.image.begin(), job_.image.end(), buffer.begin());
    if (steps.program && length <= part.capacity) {
      if (sendBlock(link_, kCmdProgramCode, "program", std::span<const uint8_t>(buffer.data(), length), 0) != 1)
        result = afterBlock(TargetStep::Program, kCmdProgramCode);
    }
    if (result.passed() && steps.verify) {
      link_.tell(EventKind::Started, "verify", 0, length);
      // Verify also works without programming, comparing the target as it is with the image.
      if (int read = driver_.readData(kCmdReadBack, int(length)); read != 0) {
        link_.tell(EventKind::Failed, "verify", 0, length);
        result = {TargetStep::ReadBack, kCmdReadBack, std::nullopt, uint32_t(read)};
      } else if (auto back = driver_.readBack(); !std::equal(buffer.begin(), buffer.begin() + length, back.begin())) {
        link_.tell(EventKind::Failed, "verify", length, length);
        result = {TargetStep::Compare, kCmdReadBack};
        // Keeps the differing bytes for the caller, copied because the driver's buffer is used
        // again by later reads.
        result.read.assign(back.begin(), back.begin() + length);
        // With a result message the run ends here, closing the adapter without commands 4 and 8.
        // Without one it falls through to the common link end below.
        if (steps.resultMessage) {
          driver_.disconnect();
          return end(result, text(kTextUtChecksumFailed), MessageKind::Error, {}, true, true);
        }
      } else {
        link_.tell(EventKind::Finished, "verify", length, length);
      }
    }
  }
  // The command line's read: the target's code into the result.
  if (result.passed() && steps.readLength > 0) {
    // Limits the request to the driver's buffer: if that held 4096 bytes, a request for 5000 would
    // read 4096. The events and the copied result use the limited number too.
    const uint32_t wanted = std::min<uint32_t>(steps.readLength, uint32_t(driver_.readBack().size()));
    link_.tell(EventKind::Started, "read", 0, wanted);
    if (int read = driver_.readData(kCmdReadBack, int(wanted), int(steps.readAddress)); read != 0) {
      link_.tell(EventKind::Failed, "read", 0, wanted);
      result = {TargetStep::ReadBack, kCmdReadBack, std::nullopt, uint32_t(read)};
    } else {
      auto back = driver_.readBack();
      result.read.assign(back.begin(), back.begin() + wanted);
      link_.tell(EventKind::Finished, "read", wanted, wanted);
    }
  }
  // Option bytes.
  if (result.passed() && steps.optionBytes && cancelled()) result = {TargetStep::Quit};
  if (result.passed() && steps.optionBytes) {
    // The part's count may not exceed the bytes actually stored, so the span stays inside
    // optionBytes.
    const size_t count = std::min<size_t>(part.optionByteCount, part.optionBytes.size());
    if (sendBlock(link_, kCmdOptionBytes, "options", std::span<const uint8_t>(part.optionBytes.data(), count), 0) != 1)
      result = afterBlock(TargetStep::OptionBytes, kCmdOptionBytes);
  }
  // The link ends (command 4), the adapter idles (command 8) and closes.
  // A cancelled run ends the same way, without a message.
  const int linkEnd = driver_.sendCommand(kCmdLinkEnd, 1);
  // Command 4 is sent after failures too, but its own error is kept only if nothing failed before.
  if (result.passed() && linkEnd != 0) result = {TargetStep::LinkEnd, kCmdLinkEnd, std::nullopt, uint32_t(linkEnd)};
  driver_.params()[0] = 0;
  command(kCmdIdle);
  driver_.disconnect();
  // Ends without the closing ok or failed text. A difference still gets its checksum message here;
  // it arrives only when resultMessage is off, because the other case returned above.
  if (!steps.resultMessage || result.step == TargetStep::Quit) {
    if (result.step == TargetStep::Compare) return end(result, text(kTextUtChecksumFailed), MessageKind::Error, {}, true, true);
    return end(result);
  }
  if (result.passed()) return end(result, text(kTextUtOk), MessageKind::Pass, text(kTextUtPass));
  if (result.step == TargetStep::ReadBack) return end(result, text(kTextUtFailed) + "\n" + kReadBackFailedText);
  return end(result, text(kTextUtFailed));
}

}  // namespace

// Sends the erase under a fresh token and accepts only a report that echoes it. An old report in
// *answered is cleared first, so after a failure the caller can't take it for a new one. answered
// may point at link.lastStatus, as run() does.
uint32_t eraseChip(LinkContext& link, std::optional<StatusReport>* answered) {
  AdapterDriver& driver = link.driver;
  if (answered) answered->reset();
  uint8_t token = putFreshToken(driver, link.clock);
  if (int sent = driver.sendCommand(kCmdEraseChip, 1); sent != 0) {
    link.tell(EventKind::Failed, "erase");
    return uint32_t(sent);
  }
  std::vector<uint8_t> bytes;
  std::optional<StatusReport> status;
  // Parsing is tried only after a successful read, so a failed read and an unreadable report both
  // leave status empty and meet in the next test.
  const uint32_t read = readStatusReport(driver, link.clock, bytes);
  if (read == 0) status = parseStatusReport(bytes);
  if (!status || status->tokenEcho != token) {
    // 13 is what the step returns; why no valid report came (a wait that
    // timed out, a read that failed) is kept for the result.
    link.lastError = read != 0 ? read : kErrorInvalidData;
    link.tell(EventKind::Failed, "erase");
    return kErrorInvalidData;
  }
  // Stored before the code is judged, so that the caller can also read the code of a refused
  // erase.
  if (answered) *answered = status;
  if (status->code == brisa::kStatusOk) return 0;
  std::string text = statusMessage(*status, kTransferWindow);
  if (text.empty() && status->code != brisa::kStatusVoltage) text = "Erase Chip Fail!";
  link.tellAdapterError("erase", text, false);
  return kErrorNotReady;
}

UpdateTargetResult runUpdateTarget(const TargetJob& job, const OperationPorts& ports) {
  NullSink none;
  OperationPorts p = ports;
  if (!p.sink) p.sink = &none;
  return TargetRun(job, p).run();
}

}  // namespace tolvar::programmer
