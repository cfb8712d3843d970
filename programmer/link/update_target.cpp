/*
 * Runs the target update inside the programmer's window, showing message boxes and the path pane
 * as it goes. A button press or a direct call reaches runTargetSteps(), which refuses a second run
 * through operationBusy and hands over to Operation::run(). That method connects, checks firmware,
 * link and part, and then does the chosen steps, each guarded by the result so far. Early failures
 * return at once, some through endClosed(); later ones pass through the common end, which sends
 * commands 4 and 8 and disconnects. The driver, the current part and operationBusy are shared with
 * the rest of the programmer.
 */
#include "programmer/link/update_target.h"

#include <algorithm>

#include "platform/errors.h"

namespace tolvar::programmer {

namespace {

// An empty text shows no box; callers rely on this for status codes that have no message.
void showAdapterError(Ui& ui, const std::string& text, bool owned) {
  if (text.empty()) return;
  MessageBox box;
  box.text = text;
  box.caption = kExchangeErrorCaption;
  box.icon = Icon::None;
  box.owned = owned;
  ui.messageBox(box);
}

// The operation's state from click to end; every end clears operationBusy.
class Operation {
 public:
  // Driver and clock must be set, since they are dereferenced here. The programmer may have no
  // view, in which case the link works on fallbackView_.
  Operation(Programmer& p, const UpdateTargetServices& s, const TargetSteps& steps)
      : p_(p), s_(s), steps_(steps), driver_(*s.driver), link_{driver_, *s.clock, p.ui, p.view ? *p.view : fallbackView_,
                                               p.text(1109)} {}

  UpdateTargetResult run();

 private:
  void showPath(const std::string& text) {
    p_.panes[kIdPanePath] = text;
    if (p_.view) p_.view->refresh();
  }
  void command(uint8_t cmd) { driver_.sendCommand(cmd, 1); }
  void setParams(uint8_t a, uint8_t b) {
    driver_.params()[0] = a;
    driver_.params()[1] = b;
  }
  // Ends that close the adapter.
  void endClosed(bool sendLinkEnd, bool showCodePath) {
    // Command 4 needs the open adapter, so it goes out before the disconnect. A running firmware
    // update keeps the connection, and only the busy flag and, if asked for, the path pane are
    // reset.
    if (sendLinkEnd) command(kCmdLinkEnd);
    p_.operationBusy = 0;
    if (showCodePath) showPath(p_.codeFilePath);
    if (!(s_.updateRunning && s_.updateRunning())) driver_.disconnect();
  }
  // A valid report gives status; otherwise error is set, with a send error taking precedence over
  // a read error.
  static UpdateTargetResult at(TargetStep step, uint8_t cmd, const CommandStatus& answer) {
    UpdateTargetResult r{step, cmd, std::nullopt, 0};
    // A report whose token echo differs is no valid answer.
    if (answer.status && answer.tokenMatches) r.status = answer.status->code;
    else if (answer.status) r.error = kErrorInvalidData;
    else r.error = answer.sendResult != 0 ? uint32_t(answer.sendResult) : answer.readResult;
    return r;
  }
  // Takes the details from what sendBlock() left in link_. The caller picks Quit or the failed
  // step, because this method does not look at link_.quitting.
  UpdateTargetResult afterBlock(TargetStep step, uint8_t cmd) const {
    UpdateTargetResult r{step, cmd, std::nullopt, link_.lastError};
    if (link_.lastStatus) r.status = link_.lastStatus->code;
    return r;
  }

  void stepProgress(const char* step, uint32_t total, bool done) const {
    if (s_.stepProgress) s_.stepProgress(step, total, done);
  }

  Programmer& p_;
  const UpdateTargetServices& s_;
  const TargetSteps& steps_;
  AdapterDriver& driver_;
  // Must stay declared before link_: members are built in declaration order, and link_ is given
  // this view when the programmer has none.
  ProgrammerView fallbackView_;
  LinkContext link_;
};

UpdateTargetResult Operation::run() {
  // Step 2: open the adapter.
  if (driver_.handle() != 0) driver_.disconnect();
  int opened = driver_.connect(0, 0, 1);
  showPath("");
  if (opened != 0) {
    // The box comes before endClosed(), so operationBusy is still set while it is shown and
    // another run is answered with Busy.
    p_.messageBoxFromTexts(kTextUtNoAdapter, kTextUtError, Icon::Error);
    endClosed(false, false);
    return {TargetStep::Connect, 0, std::nullopt, uint32_t(opened)};
  }
  // Step 3: firmware check.
  if (!s_.checkFirmware || !s_.checkFirmware(0)) {
    // A missing checkFirmware service counts as a failed check. No box is shown from here.
    endClosed(false, true);
    return {TargetStep::FirmwareCheck};
  }
  // Step 4: target link.
  setParams(p_.currentPart.key24, p_.currentPart.key25);
  CommandStatus link = sendStatusCommand(driver_, link_.clock, kCmdLinkStart);
  // Without a valid answer the state of the link is unknown, so it is ended and the adapter
  // closed. An error in a valid report, handled next, leaves the adapter open and only clears the
  // busy flag.
  if (!link.status || !link.tokenMatches) {
    endClosed(true, false);
    return at(TargetStep::LinkStart, kCmdLinkStart, link);
  }
  if (link.status->code != brisa::kStatusOk) {
    std::string text = statusMessage(*link.status, kLinkStartWindow);
    // kStatusVoltage is left out of the general text, so it shows no box when statusMessage()
    // gives nothing.
    if (text.empty() && link.status->code != brisa::kStatusVoltage) text = "Can't handle the error code!";
    showAdapterError(p_.ui, text, true);
    p_.operationBusy = 0;
    return at(TargetStep::LinkStart, kCmdLinkStart, link);
  }
  // Step 5: part check.
  setParams(uint8_t(p_.currentPart.partIndex), uint8_t(p_.currentPart.partIndex >> 8));
  // The index was split low byte first: 0x0123 gives 0x23, then 0x01.
  CommandStatus part = sendStatusCommand(driver_, link_.clock, kCmdPartCheck);
  if (!part.status || !part.tokenMatches) {
    // The missing-target box is kept for a read that ended in kErrorInvalidData with no report.
    // Other invalid answers close without a box.
    if (!part.status && part.readResult == kErrorInvalidData)
      p_.messageBoxFromTexts(kTextUtNoTarget, kTextUtError, Icon::Error);
    endClosed(true, true);
    return at(TargetStep::PartCheck, kCmdPartCheck, part);
  }
  uint16_t code = part.status->code;
  // Both kStatusOk and kStatusPartAccepted continue. Codes outside the two branches below return
  // without a box, and the caller finds them in the result's status.
  if (code != brisa::kStatusOk && code != brisa::kStatusPartAccepted) {
    if (code == brisa::kStatusChecksum || code == brisa::kStatusNoResponse) {
      showAdapterError(p_.ui, statusMessage(*part.status, kTransferWindow), true);
    } else if (code == brisa::kStatusWrongPart) {
      p_.ui.show(format("%s \"%s\" !", p_.text(kTextUtTargetIsNot).c_str(), p_.currentPart.name.c_str()),
                 p_.text(kTextUtError), Icon::Error);
    }
    showPath(p_.codeFilePath);
    p_.operationBusy = 0;
    return at(TargetStep::PartCheck, kCmdPartCheck, part);
  }
  // Step 6: erase.
  if (steps_.erase) {
    stepProgress("erase", 1, false);
    // eraseChip() shows the adapter's message itself, so this branch only closes and reports. A
    // status is passed on just for kErrorNotReady, the case with a valid report.
    if (uint32_t erased = eraseChip(link_, &link_.lastStatus); erased != 0) {
      endClosed(true, true);
      UpdateTargetResult r{TargetStep::Erase, kCmdEraseChip, std::nullopt, erased};
      if (erased == kErrorNotReady && link_.lastStatus) r.status = link_.lastStatus->code;
      return r;
    }
    stepProgress("erase", 1, true);
  }
  // Steps 7 to 9: program, read back and compare. A read-back that does not
  // deliver the code leaves the target unverified: the operation fails, and
  // the option bytes are not written.
  std::vector<uint8_t> code_ = p_.codeBytes();
  uint32_t length = uint32_t(code_.size());
  // The part takes the size of the loaded code even if programming is switched off.
  p_.currentPart.codeSize = length;
  UpdateTargetResult result{TargetStep::Done};
  if (length > 0 && (steps_.program || steps_.verify)) {
    // The extra byte at the end is not sent or compared; both uses stop at length.
    std::vector<uint8_t> buffer(size_t(length) + 1, 0);
    std::copy(code_.begin(), code_.end(), buffer.begin());
    if (steps_.program && length <= p_.currentPart.capacity) {
      showPath("");
      bool programmed = sendBlock(link_, kCmdProgramCode, std::span<const uint8_t>(buffer.data(), length), 0) == 1;
      showPath(p_.codeFilePath);
      link_.view.repaint();
      // Quitting during the block is told apart from a failed block here, so that the end below
      // shows no result box for it.
      if (!programmed) result = afterBlock(link_.quitting ? TargetStep::Quit : TargetStep::Program, kCmdProgramCode);
    }
    if (result.passed() && steps_.verify) {
      stepProgress("verify", length, false);
      // Nonzero is the driver's error and means there is nothing to compare. Only after a zero
      // return does the next branch look at readBack(), which must hold at least length bytes.
      if (int read = driver_.readData(kCmdReadBack, int(length)); read != 0) {
        result = {TargetStep::ReadBack, kCmdReadBack, std::nullopt, uint32_t(read)};
      } else if (auto back = driver_.readBack(); !std::equal(buffer.begin(), buffer.begin() + length, back.begin())) {
        p_.ui.beep(Sound::Question);
        p_.messageBoxFromTexts(kTextUtChecksumFailed, kTextUtError, Icon::Error);
        // With a result box the difference has just been shown, so the run ends here without a
        // second box and without commands 4 and 8. Otherwise it continues to the common end.
        if (steps_.resultBox) {
          p_.operationBusy = 0;
          driver_.disconnect();
          return {TargetStep::Compare, kCmdReadBack};
        }
        result = {TargetStep::Compare, kCmdReadBack};
      } else {
        stepProgress("verify", length, true);
      }
    }
  }
  // The command line's read: the target's code into the caller's buffer.
  if (result.passed() && steps_.readInto) {
    // A request larger than the driver's buffer is cut to its size: with room for 4096 bytes, 5000
    // become 4096, and that is also the size readInto receives.
    const uint32_t wanted = std::min<uint32_t>(steps_.readLength, uint32_t(driver_.readBack().size()));
    stepProgress("read", wanted, false);
    if (int read = driver_.readData(kCmdReadBack, int(wanted)); read != 0) {
      result = {TargetStep::ReadBack, kCmdReadBack, std::nullopt, uint32_t(read)};
    } else {
      auto back = driver_.readBack();
      steps_.readInto->assign(back.begin(), back.begin() + wanted);
      stepProgress("read", wanted, true);
    }
  }
  // Step 10: option bytes.
  if (result.passed() && steps_.optionBytes) {
    // Called before the count and the data pointer are taken, so the block is built from the
    // option bytes as they stand after this call.
    p_.readBackOptions();
    size_t count = std::min<size_t>(p_.currentPart.optionByteCount, p_.currentPart.optionBytes.size());
    if (sendBlock(link_, kCmdOptionBytes, std::span<const uint8_t>(p_.currentPart.optionBytes.data(), count), 0) != 1)
      result = afterBlock(link_.quitting ? TargetStep::Quit : TargetStep::OptionBytes, kCmdOptionBytes);
  }
  // Steps 11 and 12: result, command 8, close. When the application is
  // quitting the link is ended and the adapter closed without a result box.
  int linkEnd = driver_.sendCommand(kCmdLinkEnd, 1);
  if (result.passed() && linkEnd != 0) result = {TargetStep::LinkEnd, kCmdLinkEnd, std::nullopt, uint32_t(linkEnd)};
  if (!steps_.resultBox) {
    // The front end says how it ended.
  } else if (result.passed()) {
    // The result boxes are shown between commands 4 and 8, so the adapter is still open and
    // operationBusy still set until the box is closed.
    p_.messageBoxFromTexts(kTextUtOk, kTextUtPass, Icon::Information);
  } else if (result.step == TargetStep::ReadBack) {
    p_.ui.show(p_.text(kTextUtFailed) + "\n" + kReadBackFailedText, p_.text(kTextUtError), Icon::Error);
  } else if (result.step != TargetStep::Quit) {
    p_.messageBoxFromTexts(kTextUtFailed, kTextUtError, Icon::Error);
  }
  // The idle command goes out with its first parameter cleared, as the part check left the low
  // byte of the part index there.
  driver_.params()[0] = 0;
  command(kCmdIdle);
  showPath(p_.codeFilePath);
  p_.operationBusy = 0;
  driver_.disconnect();
  return result;
}

}  // namespace

// Returns 0 for an erased chip, the send error, kErrorInvalidData when no valid report came, or
// kErrorNotReady when the adapter reported an error, which is then also shown. *answered is
// cleared first and filled only by a valid report.
uint32_t eraseChip(LinkContext& link, std::optional<StatusReport>* answered) {
  AdapterDriver& driver = link.driver;
  if (answered) answered->reset();
  uint8_t token = putFreshToken(driver, link.clock);
  if (int sent = driver.sendCommand(kCmdEraseChip, 1); sent != 0) return uint32_t(sent);
  std::vector<uint8_t> bytes;
  if (readStatusReport(driver, link.clock, bytes) != 0) return kErrorInvalidData;
  auto status = parseStatusReport(bytes);
  // The echo ties the report to this command; a late report of an earlier one is rejected.
  if (!status || status->tokenEcho != token) return kErrorInvalidData;
  if (answered) *answered = status;
  if (status->code == brisa::kStatusOk) return 0;
  std::string text = statusMessage(*status, kTransferWindow);
  if (text.empty() && status->code != brisa::kStatusVoltage) text = "Erase Chip Fail!";
  showAdapterError(link.ui, text, false);
  return kErrorNotReady;
}

// Checks and sets the flag before anything touches the adapter, so a Busy return leaves the
// running operation undisturbed. Clearing it is left to the ends of Operation::run(). Services and
// steps are held by reference and must last for the call.
UpdateTargetResult runTargetSteps(Programmer& programmer, const UpdateTargetServices& services,
                                  const TargetSteps& steps) {
  if (programmer.operationBusy) return {TargetStep::Busy};
  programmer.operationBusy = 1;
  Operation operation(programmer, services, steps);
  return operation.run();
}

// The default TargetSteps select the full update. The temporary lives until the call returns,
// which is as long as Operation refers to it.
UpdateTargetResult updateTarget(Programmer& programmer, const UpdateTargetServices& services) {
  return runTargetSteps(programmer, services, TargetSteps{});
}

// The handler owns a copy of the services but refers to the programmer, which must therefore
// outlive it. The result is dropped, since the boxes have already told the user.
void installUpdateTarget(Programmer& programmer, UpdateTargetServices services) {
  programmer.buttonHandlers[kIdUpdateTarget] = [&programmer, services] { updateTarget(programmer, services); };
}

}  // namespace tolvar::programmer
