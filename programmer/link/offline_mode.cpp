/*
 * Turns the dialog's field texts into off-line settings and runs the job that stores them with the
 * code in the adapter. Each form handler writes its value straight into the shared settings, from
 * which the run builds the header once the dialog has closed. The run goes through connection,
 * firmware check, settings, header, code and read-back in that order, and the first failure
 * decides the result. A busy flag spans the run and keeps a second one from starting.
 */
#include "programmer/link/offline_mode.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "programmer/link/command_exchange.h"

namespace tolvar::programmer {

// Stops at the first character that is not a digit: "12G4" gives 0x12.
uint32_t scanHex(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  uint64_t value = 0;
  for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    value = value * 16 + uint64_t(std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10);
    // Leaving here keeps the 64-bit value from overflowing on long text; "123456789" already
    // returns the maximum.
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return uint32_t(value);
}

std::string hexField(uint32_t value) { return format("%08X", value); }

// ---- Dialog rules -----------------------------------------------------------

OfflineModeForm::OfflineModeForm(OfflineSettings& s, uint32_t capacity, Ui& ui)
    : settings(s), ui_(ui), highest_(highestSerialAddress(capacity)) {}

// The counter is copied without its handler, so its prompts are not raised. The other fields go
// through theirs, which sets text and setting together.
void OfflineModeForm::initialize() {
  maxCounterText = std::to_string(settings.maxCounter);
  heldCounter_ = settings.maxCounter;
  onSerialStringChanged("");
  onStartAddressChanged(hexField(settings.serialAddress));
  onSerialNumberChanged(hexField(0));
  onAutoIncrementClicked(false);
  onSerialEnableClicked(false);
}

// Bit 0 holds this box and bit 1 the auto-increment box. Each handler keeps the other's bit, so
// flags 2 become 3 when this one is checked.
void OfflineModeForm::onSerialEnableClicked(bool checked) {
  serialEnabled = checked;
  settings.serialFlags = uint8_t((settings.serialFlags & ~1u) | (checked ? 1u : 0u));
}

void OfflineModeForm::onAutoIncrementClicked(bool checked) {
  autoIncrement = checked;
  settings.serialFlags = uint8_t((settings.serialFlags & ~2u) | (checked ? 2u : 0u));
}

// Text that is not a number leaves the held counter as it was and stays in the field. "70000"
// brings the range prompt, then a beep, and becomes 65530.
void OfflineModeForm::onMaxCounterChanged(const std::string& text) {
  maxCounterText = text;
  // The data exchange: an unsigned decimal number, then the range check.
  bool number = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!number) {
    ui_.show(kCounterNotANumber, "", Icon::Warning);
  } else {
    uint64_t v = 0;
    // Capping at 2^32 on each digit keeps the product within 64 bits for text of any length.
    for (char c : text) v = std::min<uint64_t>(v * 10 + uint64_t(c - '0'), 0x100000000ull);
    heldCounter_ = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
    if (heldCounter_ > kMaxCounterLimit) ui_.show(kCounterOutOfRange, "", Icon::Warning);
  }
  if (heldCounter_ > kMaxCounterLimit) {
    heldCounter_ = kMaxCounterLimit;
    maxCounterText = std::to_string(heldCounter_);
    ui_.beep(Sound::Error);
  }
  settings.maxCounter = uint16_t(heldCounter_);
}

// With a capacity of 0x10000, "0000FFF8" becomes 0000FFF0 with end 0000FFFF. Rounding waits for
// all eight digits so that typing is not disturbed: "00001235" becomes 00001234, while a
// half-typed "123" is stored as it is until OK.
void OfflineModeForm::onStartAddressChanged(const std::string& text) {
  startAddressText = text;
  uint32_t value = scanHex(text);
  if (value > highest_) {
    value = highest_;
    startAddressText = hexField(value);
    ui_.beep(Sound::Error);
  } else if (value % 4 != 0 && text.size() == size_t(kHexFieldDigits)) {
    value &= ~3u;
    startAddressText = hexField(value);
    ui_.beep(Sound::Error);
  }
  settings.serialAddress = value;
  endAddressText = hexField(value + 15);
}

void OfflineModeForm::onSerialNumberChanged(const std::string& text) {
  serialNumberText = text;
  settings.serialNumber = scanHex(text);
}

// Cuts after the conversion, so the limit counts ANSI bytes, not characters. A shorter string gets
// one zero; the bytes behind it keep their earlier content.
void OfflineModeForm::onSerialStringChanged(const std::string& utf8) {
  serialStringText = utf8;
  std::string ansi = utf8ToAnsi(utf8);
  size_t n = std::min(ansi.size(), kSerialStringBytes);
  std::copy_n(ansi.begin(), n, settings.serialString.begin());
  if (n < kSerialStringBytes) settings.serialString[n] = 0;
}

// Catches short text that the change handler left unaligned, such as "123", which turns into
// 00000120; a second OK then passes.
bool OfflineModeForm::onOk() {
  uint32_t value = scanHex(startAddressText);
  if (value % 4 == 0) return true;
  onStartAddressChanged(hexField(value & ~3u));
  ui_.beep(Sound::Error);
  return false;
}

// ---- Update Programmer ------------------------------------------------------

OfflineMode::OfflineMode(Programmer& programmer, OfflineModeServices services)
    : p_(programmer), s_(std::move(services)) {}

void OfflineMode::showPath(const std::string& text) {
  p_.panes[kIdPanePath] = text;
  if (p_.view) p_.view->refresh();
}

OfflineModeResult OfflineMode::run() {
  if (p_.operationBusy || (s_.updateRunning && s_.updateRunning())) return {OfflineStep::Busy};
  p_.operationBusy = 1;
  AdapterDriver& driver = *s_.driver;
  // Each return below calls this first; a missed call would make every later click end as Busy.
  auto end = [&] { p_.operationBusy = 0; };

  // Connect.
  int connected = driver.connect(0, 0, 1);
  showPath("");
  if (connected != 0) {
    p_.messageBoxFromTexts(kTextNoAdapter, kTextError, Icon::Error);
    end();
    driver.disconnect();
    return {OfflineStep::Connect, 0, std::nullopt, uint32_t(connected)};
  }
  // Firmware check in normal mode.
  if (!s_.checkFirmware || !s_.checkFirmware(0)) {
    showPath(p_.codeFilePath);
    end();
    // An update started from the prompt owns the connection now.
    if (!(s_.updateRunning && s_.updateRunning())) driver.disconnect();
    return {OfflineStep::FirmwareCheck};
  }
  p_.readBackOptions();

  // The settings; the adapter stays open when they are cancelled.
  resetOfflineSettings(p_.project.offlineSettings, p_.currentPart);
  // The form edits the project's settings in place, so cancelling does not undo changes; the reset
  // above does at the next run that gets this far.
  OfflineModeForm form(p_.project.offlineSettings, p_.currentPart.capacity, p_.ui);
  if (!s_.askSettings || !s_.askSettings(form)) {
    end();
    return {OfflineStep::Cancelled};
  }

  std::vector<uint8_t> code = p_.codeBytes();
  p_.currentPart.codeSize = uint32_t(code.size());
  if (code.empty()) {
    p_.messageBoxFromTexts(kTextFileSizeZero, kTextFail, Icon::Error);
    end();
    return {OfflineStep::EmptyCode};
  }
  p_.currentPart.codeChecksum = byteSum16(code);
  const uint32_t length = uint32_t(code.size());

  ProgrammerView fallbackView;
  ProgrammerView& view = p_.view ? *p_.view : fallbackView;
  LinkContext link{driver, *s_.clock, p_.ui, view, p_.text(1109)};
  // A quit during the transfer overrides the step, which later suppresses the result box.
  auto afterBlock = [&](OfflineStep step, uint8_t command) {
    OfflineModeResult r{link.quitting ? OfflineStep::Quit : step, command, std::nullopt, link.lastError};
    if (link.lastStatus) r.status = link.lastStatus->code;
    return r;
  };

  OfflineModeResult result{OfflineStep::Done};
  std::vector<uint8_t> header = buildOfflineHeader(p_.currentPart, p_.project.offlineSettings, code);
  if (driver.handle() == 0) {
    result = {OfflineStep::Header, kCmdOfflineHeader, std::nullopt, kErrorInvalidHandle};
  } else if (sendBlock(link, kCmdOfflineHeader, header, 0) != 1) {
    result = afterBlock(OfflineStep::Header, kCmdOfflineHeader);
  } else if (length > p_.currentPart.capacity) {
    // A code larger than the part is not sent, and the job counts as failed.
    result = {OfflineStep::TooLarge};
  } else {
    showPath("");
    bool codeSent = sendBlock(link, kCmdOfflineCode, code, 0) == 1;
    view.repaint();
    if (!codeSent) result = afterBlock(OfflineStep::Code, kCmdOfflineCode);
  }
  // Still Done only if both blocks went through, so a refused or oversized code is never read
  // back.
  if (result.passed()) {
    // The verify: a read that does not deliver the stored code leaves the
    // job unverified, and fails the operation as a difference does.
    showPath(p_.text(kTextComparing));
    int read = driver.readData(kCmdReadOfflineCode, int(length));
    bool same = false;
    if (read == 0) {
      auto back = driver.readBack();
      same = std::equal(code.begin(), code.end(), back.begin());
    }
    showPath("");
    if (read != 0) {
      result = {OfflineStep::ReadBack, kCmdReadOfflineCode, std::nullopt, uint32_t(read)};
    } else if (!same) {
      p_.ui.beep(Sound::Question);
      p_.messageBoxFromTexts(kTextChecksumFailed, kTextError, Icon::Error);
      result = {OfflineStep::Compare, kCmdReadOfflineCode};
    }
  }
  int closed = driver.disconnect();
  view.repaint();
  showPath("");
  // A close failure counts only after success, so it never hides an earlier error.
  if (result.passed() && closed != 0) result = {OfflineStep::Close, 0, std::nullopt, uint32_t(closed)};
  // A compare difference has already shown its own box and gets the general failure box as well.
  if (result.passed())
    p_.messageBoxFromTexts(kTextProgrammerOk, kTextPass, Icon::Information);
  else if (result.step == OfflineStep::ReadBack)
    p_.ui.show(p_.text(kTextProgrammerFailed) + "\n" + kStoredReadBackFailedText, p_.text(kTextError), Icon::Error);
  else if (result.step != OfflineStep::Quit)
    p_.messageBoxFromTexts(kTextProgrammerFailed, kTextError, Icon::Error);
  end();
  return result;
}

// The handler shares ownership of the mode object, keeping it alive after this function returns.
void installOfflineMode(Programmer& programmer, OfflineModeServices services) {
  auto mode = std::make_shared<OfflineMode>(programmer, std::move(services));
  programmer.buttonHandlers[kIdUpdateProgrammer] = [mode] { mode->run(); };
}

}  // namespace tolvar::programmer
