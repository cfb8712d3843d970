/*
 * Holds the rules of the off-line settings dialog and runs the Update Programmer operation that
 * uses them. Each form handler takes a field's text, corrects it and writes the result straight
 * into the settings, so the settings follow the fields without a final save. offlineSettingsFor
 * builds the same settings from a request, without a dialog. OfflineMode::run goes through begin,
 * runUpdateProgrammer and end; begin sets the programmer's busy flag and end clears it.
 */
#include "programmer/ui/offline_mode.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "programmer/ui/programmer_sink.h"

namespace tolvar::programmer {

// Reads like a lenient scan: leading blanks are skipped and the first character that is no hex
// digit ends the number. "12G4" gives 0x12, while "" and "xyz" give 0.
uint32_t scanHex(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  uint64_t value = 0;
  for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    value = value * 16 + uint64_t(std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10);
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is. Nine
    // digits such as "123456789" give 0xFFFFFFFF.
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return uint32_t(value);
}

std::string hexField(uint32_t value) { return format("%08X", value); }

// ---- Dialog rules -----------------------------------------------------------

OfflineModeForm::OfflineModeForm(OfflineSettings& s, uint32_t capacity, Ui& ui)
    : settings(s), ui_(ui), highest_(highestSerialAddress(capacity)) {}

// Goes through the handlers so that texts, flags and settings agree from the start. The counter
// and the start address come from the settings; the serial string, the number and both check boxes
// are cleared.
void OfflineModeForm::initialize() {
  maxCounterText = std::to_string(settings.maxCounter);
  heldCounter_ = settings.maxCounter;
  onSerialStringChanged("");
  onStartAddressChanged(hexField(settings.serialAddress));
  onSerialNumberChanged(hexField(0));
  onAutoIncrementClicked(false);
  onSerialEnableClicked(false);
}

void OfflineModeForm::onSerialEnableClicked(bool checked) {
  serialEnabled = checked;
  // Bit 0 is the serial enable and bit 1 the auto increment; each handler leaves the other bits
  // alone. Flags of 3 become 2 when this box is cleared.
  settings.serialFlags = uint8_t((settings.serialFlags & ~1u) | (checked ? 1u : 0u));
}

void OfflineModeForm::onAutoIncrementClicked(bool checked) {
  autoIncrement = checked;
  settings.serialFlags = uint8_t((settings.serialFlags & ~2u) | (checked ? 2u : 0u));
}

void OfflineModeForm::onMaxCounterChanged(const std::string& text) {
  maxCounterText = text;
  // The data exchange: an unsigned decimal number, then the range check.
  bool number = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  // Text that is no number, the empty text included, brings a warning and keeps the last held
  // counter; the field's text stays as typed.
  if (!number) {
    ui_.show(kCounterNotANumber, "", Icon::Warning);
  } else {
    uint64_t v = 0;
    // Capping at 2^32 after each digit prevents overflow on long input and still marks the value
    // as too large for 32 bits.
    for (char c : text) v = std::min<uint64_t>(v * 10 + uint64_t(c - '0'), 0x100000000ull);
    heldCounter_ = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
    if (heldCounter_ > kMaxCounterLimit) ui_.show(kCounterOutOfRange, "", Icon::Warning);
  }
  // Must come before the narrowing to 16 bits below, where an unclamped 65537 would be stored as
  // 1.
  if (heldCounter_ > kMaxCounterLimit) {
    heldCounter_ = kMaxCounterLimit;
    maxCounterText = std::to_string(heldCounter_);
    ui_.beep(Sound::Error);
  }
  settings.maxCounter = uint16_t(heldCounter_);
}

void OfflineModeForm::onStartAddressChanged(const std::string& text) {
  startAddressText = text;
  uint32_t value = scanHex(text);
  // Too high an address is replaced at once, whatever the text's length. An unaligned one is
  // rounded down only when the field is full, so that typing is not disturbed: 00001236 becomes
  // 00001234, but a shorter "123" is stored as it is until onOk.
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
  // The end address is inclusive and covers 16 bytes: a start of 00001000 shows 0000100F.
  endAddressText = hexField(value + 15);
}

void OfflineModeForm::onSerialNumberChanged(const std::string& text) {
  serialNumberText = text;
  settings.serialNumber = scanHex(text);
}

void OfflineModeForm::onSerialStringChanged(const std::string& utf8) {
  serialStringText = utf8;
  std::string ansi = utf8ToAnsi(utf8);
  size_t n = std::min(ansi.size(), kSerialStringBytes);
  std::copy_n(ansi.begin(), n, settings.serialString.begin());
  // Only a shorter string gets a closing zero; one that fills the field has none. Bytes after the
  // zero keep their earlier content.
  if (n < kSerialStringBytes) settings.serialString[n] = 0;
}

// Catches the unaligned address that a partly filled field may hold. "123" becomes 00000120 and
// the call returns false; the next call then accepts it.
bool OfflineModeForm::onOk() {
  uint32_t value = scanHex(startAddressText);
  if (value % 4 == 0) return true;
  onStartAddressChanged(hexField(value & ~3u));
  ui_.beep(Sound::Error);
  return false;
}

OfflineSettings offlineSettingsFor(const OfflineRequest& request, const CurrentPart& part) {
  OfflineSettings settings;
  resetOfflineSettings(settings, part);
  settings.maxCounter = uint16_t(std::min<uint32_t>(request.maxCounter, kMaxCounterLimit));
  // It is the presence of a string or number that counts, so a requested number 0 also enables the
  // serial.
  const bool serial = request.serialString || request.serialNumber;
  settings.serialFlags = uint8_t((serial ? 1u : 0u) | (request.autoIncrement ? 2u : 0u));
  // As the dialog's field does: the text, ended by a zero when shorter,
  // over the blanks of the reset.
  const std::string ansi = utf8ToAnsi(request.serialString.value_or(""));
  const size_t n = std::min(ansi.size(), kSerialStringBytes);
  std::copy_n(ansi.begin(), n, settings.serialString.begin());
  if (n < kSerialStringBytes) settings.serialString[n] = 0;
  settings.serialNumber = request.serialNumber.value_or(0);
  // Limiting first and rounding down after keeps the address both within the limit and a multiple
  // of 4. Without a requested address the one from the reset stays.
  if (request.serialAddress)
    settings.serialAddress = std::min(*request.serialAddress, highestSerialAddress(part.capacity)) & ~3u;
  return settings;
}

// ---- Update Programmer ------------------------------------------------------

OfflineMode::OfflineMode(Programmer& programmer, OfflineModeServices services)
    : p_(programmer), s_(std::move(services)) {}

// Returns nothing when an operation or an update is already running. Otherwise the busy flag is
// set, and the caller must pass the job to end to release it.
std::optional<OfflineJob> OfflineMode::begin() {
  if (p_.operationBusy || (s_.updateRunning && s_.updateRunning())) return std::nullopt;
  p_.operationBusy = 1;
  if (p_.view) p_.view->refresh();
  p_.readBackOptions();
  OfflineJob job;
  job.part = p_.currentPart;
  job.image = p_.codeBytes();
  // Dialog 168 works on the project record's settings, reset first.
  job.confirmSettings = [this](OfflineSettings& settings) {
    resetOfflineSettings(p_.project.offlineSettings, p_.currentPart);
    OfflineModeForm form(p_.project.offlineSettings, p_.currentPart.capacity, p_.ui);
    const bool ok = s_.askSettings && s_.askSettings(form);
    // The settings are handed back even after a cancel; only the returned flag tells the
    // difference. With no askSettings service the answer counts as a cancel. The function captures
    // this object, so the job must not outlive it.
    settings = p_.project.offlineSettings;
    return ok;
  };
  return job;
}

void OfflineMode::end(const OfflineJob& job, const OfflineModeResult& result) {
  // A run that stopped at one of these steps leaves the current part's code size and checksum as
  // they were.
  if (result.step != OfflineStep::Connect && result.step != OfflineStep::FirmwareCheck &&
      result.step != OfflineStep::Cancelled) {
    p_.currentPart.codeSize = uint32_t(job.image.size());
    if (!job.image.empty()) p_.currentPart.codeChecksum = byteSum16(job.image);
  }
  if (result.firmware.offlineCapable == false) p_.setEnabled(kIdUpdateProgrammer, false);
  p_.panes[kIdPanePath] = result.step == OfflineStep::FirmwareCheck ? p_.codeFilePath : std::string();
  p_.operationBusy = 0;
  if (p_.view) p_.view->refresh();
  // Comes last, when the busy flag is cleared and the view refreshed, so the prompt does not open
  // over a programmer still marked busy.
  if (result.outcome == Outcome::FirmwareMismatch && s_.showPrompt) s_.showPrompt(0);
}

OfflineModeResult OfflineMode::run() {
  std::optional<OfflineJob> job = begin();
  // A refused begin must not be followed by end, which would clear the flag of the operation that
  // is running.
  if (!job) {
    OfflineModeResult busy{OfflineStep::Busy};
    busy.outcome = Outcome::Busy;
    return busy;
  }
  ProgrammerSink sink(p_);
  const OperationPorts ports = programmerPorts(p_, s_.driver, s_.clock, &sink, s_.cancel, s_.updateRunning);
  const OfflineModeResult result = runUpdateProgrammer(*job, ports);
  end(*job, result);
  return result;
}

void installOfflineMode(Programmer& programmer, OfflineModeServices services) {
  // The handler shares ownership, so the mode lives as long as the button can call it. It holds a
  // reference to the programmer, which must outlive it.
  auto mode = std::make_shared<OfflineMode>(programmer, std::move(services));
  programmer.buttonHandlers[kIdUpdateProgrammer] = [mode] { mode->run(); };
}

}  // namespace tolvar::programmer
