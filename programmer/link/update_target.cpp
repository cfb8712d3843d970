#include "programmer/link/update_target.h"

#include <algorithm>

#include "platform/errors.h"

namespace tolvar::programmer {

namespace {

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
  Operation(Programmer& p, const UpdateTargetServices& s)
      : p_(p), s_(s), driver_(*s.driver), link_{driver_, *s.clock, p.ui, p.view ? *p.view : fallbackView_,
                                               p.text(1109)} {}

  bool run();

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
    if (sendLinkEnd) command(kCmdLinkEnd);
    p_.operationBusy = 0;
    if (showCodePath) showPath(p_.codeFilePath);
    if (!(s_.updateRunning && s_.updateRunning())) driver_.disconnect();
  }

  Programmer& p_;
  const UpdateTargetServices& s_;
  AdapterDriver& driver_;
  ProgrammerView fallbackView_;
  LinkContext link_;
};

bool Operation::run() {
  // Step 2: open the adapter.
  if (driver_.handle() != 0) driver_.disconnect();
  int opened = driver_.connect(0, 0, 1);
  showPath("");
  if (opened != 0) {
    p_.messageBoxFromTexts(kTextUtNoAdapter, kTextUtError, Icon::Error);
    endClosed(false, false);
    return false;
  }
  // Step 3: firmware check.
  if (!s_.checkFirmware || !s_.checkFirmware(0)) {
    endClosed(false, true);
    return false;
  }
  // Step 4: target link.
  setParams(p_.currentPart.key24, p_.currentPart.key25);
  CommandStatus link = sendStatusCommand(driver_, link_.clock, kCmdLinkStart);
  if (!link.status || !link.tokenMatches) {
    endClosed(true, false);
    return false;
  }
  if (link.status->code != brisa::kStatusOk) {
    std::string text = statusMessage(*link.status, kLinkStartWindow);
    if (text.empty() && link.status->code != brisa::kStatusVoltage) text = "Can't handle the error code!";
    showAdapterError(p_.ui, text, true);
    p_.operationBusy = 0;
    return false;
  }
  // Step 5: part check.
  setParams(uint8_t(p_.currentPart.partIndex), uint8_t(p_.currentPart.partIndex >> 8));
  CommandStatus part = sendStatusCommand(driver_, link_.clock, kCmdPartCheck);
  if (!part.status || !part.tokenMatches) {
    if (!part.status && part.readResult == kErrorInvalidData)
      p_.messageBoxFromTexts(kTextUtNoTarget, kTextUtError, Icon::Error);
    endClosed(true, true);
    return false;
  }
  uint16_t code = part.status->code;
  if (code != brisa::kStatusOk && code != brisa::kStatusPartAccepted) {
    if (code == brisa::kStatusChecksum || code == brisa::kStatusNoResponse) {
      showAdapterError(p_.ui, statusMessage(*part.status, kTransferWindow), true);
    } else if (code == brisa::kStatusWrongPart) {
      p_.ui.show(format("%s \"%s\" !", p_.text(kTextUtTargetIsNot).c_str(), p_.currentPart.name.c_str()),
                 p_.text(kTextUtError), Icon::Error);
    }
    showPath(p_.codeFilePath);
    p_.operationBusy = 0;
    return false;
  }
  // Step 6: erase.
  if (eraseChip(link_) != 0) {
    endClosed(true, true);
    return false;
  }
  // Steps 7 to 9: program, read back and compare.
  std::vector<uint8_t> code_ = p_.codeBytes();
  uint32_t length = uint32_t(code_.size());
  p_.currentPart.codeSize = length;
  bool ok = true;
  bool optionsDue = true;
  if (length > 0) {
    std::vector<uint8_t> buffer(size_t(length) + 1, 0);
    std::copy(code_.begin(), code_.end(), buffer.begin());
    if (length <= p_.currentPart.capacity) {
      showPath("");
      ok = sendBlock(link_, kCmdProgramCode, std::span<const uint8_t>(buffer.data(), length), 0) == 1;
      showPath(p_.codeFilePath);
      link_.view.repaint();
      optionsDue = ok;
    }
    if (optionsDue && driver_.readData(kCmdReadBack, int(length)) == 0) {
      auto back = driver_.readBack();
      if (!std::equal(buffer.begin(), buffer.begin() + length, back.begin())) {
        p_.ui.beep(Sound::Question);
        p_.messageBoxFromTexts(kTextUtChecksumFailed, kTextUtError, Icon::Error);
        p_.operationBusy = 0;
        driver_.disconnect();
        return false;
      }
    }
  }
  // Step 10: option bytes.
  if (optionsDue) {
    p_.readBackOptions();
    size_t count = std::min<size_t>(p_.currentPart.optionByteCount, p_.currentPart.optionBytes.size());
    ok = sendBlock(link_, kCmdOptionBytes, std::span<const uint8_t>(p_.currentPart.optionBytes.data(), count), 0) == 1;
  }
  // Steps 11 and 12: result, command 8, close.
  int linkEnd = driver_.sendCommand(kCmdLinkEnd, 1);
  bool passed = ok && linkEnd == 0;
  if (passed) p_.messageBoxFromTexts(kTextUtOk, kTextUtPass, Icon::Information);
  else p_.messageBoxFromTexts(kTextUtFailed, kTextUtError, Icon::Error);
  driver_.params()[0] = 0;
  command(kCmdIdle);
  showPath(p_.codeFilePath);
  p_.operationBusy = 0;
  driver_.disconnect();
  return passed;
}

}  // namespace

uint32_t eraseChip(LinkContext& link) {
  AdapterDriver& driver = link.driver;
  uint8_t token = putFreshToken(driver, link.clock);
  if (int sent = driver.sendCommand(kCmdEraseChip, 1); sent != 0) return uint32_t(sent);
  std::vector<uint8_t> bytes;
  if (readStatusReport(driver, link.clock, bytes) != 0) return kErrorInvalidData;
  auto status = parseStatusReport(bytes);
  if (!status || status->tokenEcho != token) return kErrorInvalidData;
  if (status->code == brisa::kStatusOk) return 0;
  std::string text = statusMessage(*status, kTransferWindow);
  if (text.empty() && status->code != brisa::kStatusVoltage) text = "Erase Chip Fail!";
  showAdapterError(link.ui, text, false);
  return kErrorNotReady;
}

bool updateTarget(Programmer& programmer, const UpdateTargetServices& services) {
  if (programmer.operationBusy) return false;
  programmer.operationBusy = 1;
  Operation operation(programmer, services);
  return operation.run();
}

void installUpdateTarget(Programmer& programmer, UpdateTargetServices services) {
  programmer.buttonHandlers[kIdUpdateTarget] = [&programmer, services] { updateTarget(programmer, services); };
}

}  // namespace tolvar::programmer
