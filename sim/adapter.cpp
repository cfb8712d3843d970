/*
 * Simulates a programming adapter, with its target chip and firmware loader, at the level of
 * single reports. The host's writes enter through setFeature and writeOutput; answers go out as
 * input reports queued in Effects or are fetched with getFeature. phase_ links the calls: it says
 * whether the next report is a command, block data or image data, and what a read returns. A mode
 * change or dropped connection is only requested through Effects; the caller completes it with
 * rejoined. Configured faults, looked up by command key, bend the behaviour at fixed points.
 */
#include "sim/adapter.h"

#include <algorithm>
#include <cstdio>

namespace brisa::sim {

namespace {

// Bytes past the end of the report count as zero, so a short report is still decoded: 00 01 and
// nothing more gives 256.
uint32_t le32(const std::vector<uint8_t>& r, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t(at + i < r.size() ? r[at + i] : 0) << (8 * i);
  return v;
}

uint8_t byteAt(const std::vector<uint8_t>& r, size_t at) { return at < r.size() ? r[at] : 0; }

std::string hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", v & 0xFF);
  return b;
}

constexpr uint32_t kRefused = 31;          // the device does not take the report
constexpr uint32_t kMaxBlock = 1u << 20;   // longest block or read it accepts

}  // namespace

Adapter::Adapter(Config config)
    : config_(std::move(config)),
      productId_(config_.identity),
      major_(config_.firmwareMajor),
      minor_(config_.firmwareMinor) {
  target_.flash.assign(kFlashSize, 0xFF);
  // refusalsLeft_ runs parallel to config_.faults, one entry per fault of whatever kind, so that
  // refuse can use the same index for both.
  for (auto& f : config_.faults) refusalsLeft_.push_back(f.value);
}

const Fault* Adapter::fault(const std::string& command, Fault::Kind kind) const {
  for (auto& f : config_.faults)
    if (f.command == command && f.kind == kind) return &f;
  return nullptr;
}

// Each call may use up one refusal, so call it once per report. A fault with value 2 refuses the
// first two reports and lets the third through; one without a value refuses for good.
bool Adapter::refuse(const std::string& command) {
  for (size_t i = 0; i < config_.faults.size(); ++i) {
    const Fault& f = config_.faults[i];
    if (f.command != command || f.kind != Fault::Kind::Refuse) continue;
    if (!f.hasValue) return true;
    if (refusalsLeft_[i] > 0) {
      --refusalsLeft_[i];
      return true;
    }
  }
  return false;
}

// Going back to Idle abandons a transfer in progress: the host has to start again with a command.
uint32_t Adapter::complain(const std::string& what) {
  std::string text = "brisa-sim: unexpected report: " + what;
  complaints_.push_back(text);
  if (log_) log_(text);
  phase_ = Phase::Idle;
  return kRefused;
}

// Both limits are accepted: 1800 and 5500 mV give kStatusOk, 1799 and 5501 do not.
uint16_t Adapter::voltageCode() const {
  return config_.voltageMv < 1800 || config_.voltageMv > 5500 ? kStatusVoltage : kStatusOk;
}

// Runs after the command has taken effect, so faults here change only what the host is told: an
// erase with a Status fault has still erased the flash. The code and the voltage go low byte
// first; 3300 mV (0x0CE4) is sent as E4 0C.
void Adapter::status(Effects& fx, const std::string& command, uint8_t token, uint8_t cmd, uint16_t code) {
  if (fault(command, Fault::Kind::Silent)) return;
  if (auto* f = fault(command, Fault::Kind::Status)) code = uint16_t(f->value);
  if (fault(command, Fault::Kind::Token)) token = uint8_t(token ^ 0xFF);
  Effects::Input in;
  in.report.assign(inputLength(), 0);
  in.report[1] = token;
  in.report[2] = cmd;
  in.report[3] = uint8_t(code);
  in.report[4] = uint8_t(code >> 8);
  in.report[5] = uint8_t(config_.voltageMv);
  in.report[6] = uint8_t(config_.voltageMv >> 8);
  if (auto* f = fault(command, Fault::Kind::Slow)) in.delayMs = f->value;
  fx.inputs.push_back(std::move(in));
}

// productId_ keeps its old value here; it changes when the caller reports the return through
// rejoined. Passing the current id stands for a dropped connection, another id for a mode change.
void Adapter::leave(Effects& fx, uint16_t rejoinAs) {
  fx.leaveBus = true;
  fx.rejoinAs = rejoinAs;
  phase_ = Phase::Idle;
  target_.linkOpen = false;
}

void Adapter::rejoined(uint16_t productId) {
  // Must run before productId_ is replaced, as it compares the old mode with the new id. Entering
  // the loader from AP mode forgets earlier downloads; coming back in ISP mode keeps the flag, so
  // an interrupted download still counts as unfinished in resetToAp.
  if (!ispMode() && (productId == kPidIsp || productId == kPidIspAlt)) downloadStarted_ = false;
  productId_ = productId;
  phase_ = Phase::Idle;
}

void Adapter::removeTarget() {
  target_.present = false;
  target_.linkOpen = false;
}

// The new chip arrives erased and without option bytes. The offline header and code stay as they
// were, and the host must start the link again.
void Adapter::insertTarget() {
  target_.flash.assign(kFlashSize, 0xFF);
  target_.optionBytes.clear();
  target_.present = true;
  target_.linkOpen = false;
}

void Adapter::hostGone() {
  // A firmware download survives the host's going away and goes on with the next data report;
  // other phases are dropped.
  if (phase_ != Phase::IspData) phase_ = Phase::Idle;
}

uint32_t Adapter::setFeature(const std::vector<uint8_t>& r, Effects& fx) {
  ++featureReports_;
  if (r.size() < 2) return complain("feature report of " + std::to_string(r.size()) + " bytes");
  if (ispMode()) return ispFeature(r, fx);
  // Tested before the command forms, because block data may hold the same bytes as a command
  // header.
  if (phase_ == Phase::BlockData) return blockData(r, fx);
  if (r[0] == 0 && r[1] == kRequestMarker && byteAt(r, 3) == kRequestKind) return apCommand(r, false, fx);
  if (r[0] == kFallbackReportId && r[1] == kFallbackMarker && byteAt(r, 4) == kCmdEnterLoader)
    return apCommand(r, true, fx);
  return complain("feature report " + hex2(r[0]) + " " + hex2(r[1]) + " in AP mode");
}

uint32_t Adapter::apCommand(const std::vector<uint8_t>& r, bool fallbackForm, Effects& fx) {
  uint8_t token = byteAt(r, 2);
  uint8_t cmd = byteAt(r, 4);
  std::string key = fallbackForm ? "enter-b" : std::to_string(cmd);
  phase_ = Phase::Idle;
  // Refused commands return before commandsTaken_ is raised, and so do those dropped below.
  if (refuse(key)) return kRefused;
  bool block = cmd == kCmdProgram || cmd == kCmdOptions || cmd == kCmdOfflineHeader || cmd == kCmdOfflineCode;
  bool read = cmd == kCmdReadBack || cmd == kCmdReadOfflineCode;
  if (!block && !read) {
    // A Drop fault of value 0 on a plain command leaves the bus in place of an answer. For blocks
    // and reads the value is a byte count, tested in blockData and getFeature.
    if (auto* f = fault(key, Fault::Kind::Drop); f && f->value == 0) {
      leave(fx, productId_);
      return 0;
    }
  }
  // Low byte first: 34 12 gives 0x1234. The meaning depends on the command: part index,
  // loader-entry parameter or block checksum.
  uint16_t param = uint16_t(byteAt(r, 5) | byteAt(r, 6) << 8);
  ++commandsTaken_[cmd];
  switch (cmd) {
    case kCmdFirmwareInfo:
      // No input report is queued; the host fetches this answer with getFeature, which echoes the
      // token kept here.
      phase_ = Phase::InfoAnswer;
      token_ = token;
      return 0;
    case kCmdLinkStart: {
      uint16_t code = voltageCode();
      // A bad voltage takes precedence over an absent target, and the link opens only when both
      // checks pass.
      if (code == kStatusOk && !target_.present) code = kStatusNoResponse;
      target_.linkOpen = code == kStatusOk;
      status(fx, key, token, cmd, code);
      return 0;
    }
    case kCmdPartCheck: {
      uint16_t code = voltageCode();
      if (code == kStatusOk && !target_.linkOpen) code = kStatusNoResponse;
      if (code == kStatusOk && param != config_.partIndex) code = kStatusWrongPart;
      status(fx, key, token, cmd, code);
      return 0;
    }
    case kCmdErase: {
      uint16_t code = voltageCode();
      if (code == kStatusOk && !target_.linkOpen) code = kStatusNoResponse;
      if (code == kStatusOk) std::fill(target_.flash.begin(), target_.flash.end(), 0xFF);
      status(fx, key, token, cmd, code);
      return 0;
    }
    case kCmdLinkEnd:
      target_.linkOpen = false;
      return 0;
    case kCmdIdle:
      return 0;
    case kCmdEnterLoader:
      if (param != (kLoaderEntryParam0 | kLoaderEntryParam1 << 8))
        return complain("command 9 with loader-entry parameter " + hex2(byteAt(r, 5)) + " " + hex2(byteAt(r, 6)));
      // A silent fault accepts the command but stays in AP mode, so the host waits in vain for the
      // loader.
      if (!fault(key, Fault::Kind::Silent)) leave(fx, kPidIsp);
      return 0;
    default:
      break;
  }
  if (!block && !read) return complain("command " + std::to_string(cmd) + " (" + hex2(cmd) + ") in AP mode");

  // Kept for the reports that follow, which carry data but no command, token or length of their
  // own.
  command_ = cmd;
  token_ = token;
  checksum_ = param;
  address_ = le32(r, kRequestAddress);
  length_ = le32(r, kRequestLength);
  // Checked before the buffer is sized, so a wild length from the host cannot claim gigabytes.
  if (length_ > kMaxBlock) return complain("command " + std::to_string(cmd) + " with length " + std::to_string(length_));
  data_.clear();
  cursor_ = 0;
  if (block) {
    phase_ = Phase::BlockData;
    // With no data to wait for, the block is checked and answered at once.
    if (length_ == 0) finishBlock(fx);
    return 0;
  }
  // A read: the bytes come back in feature reports of 128.
  if (cmd == kCmdReadBack && !target_.linkOpen) return complain("command 30 without a target link (command 37)");
  const std::vector<uint8_t>& src = cmd == kCmdReadBack ? target_.flash : target_.offlineCode;
  // Only the flash read honours the requested address; offline code is read from its start. Bytes
  // past the end of the source come back as 0xFF.
  uint32_t base = cmd == kCmdReadBack ? address_ : 0;
  data_.assign(length_, 0xFF);
  for (uint32_t i = 0; i < length_ && base + i < src.size(); ++i) data_[i] = src[base + i];
  phase_ = Phase::ReadData;
  return 0;
}

uint32_t Adapter::blockData(const std::vector<uint8_t>& r, Effects& fx) {
  // The last report may be partly used: with chunks of 128, a block of 300 bytes takes 128, 128
  // and 44.
  uint32_t chunk = std::min<uint32_t>(kBlockChunk, length_ - uint32_t(data_.size()));
  for (uint32_t i = 0; i < chunk; ++i) data_.push_back(byteAt(r, 1 + i));
  // Tested before completion, so a drop at exactly the block's length loses the connection without
  // a status, and the data is not stored.
  if (auto* f = fault(std::to_string(command_), Fault::Kind::Drop); f && data_.size() >= f->value) {
    leave(fx, productId_);
    return 0;
  }
  if (data_.size() >= length_) finishBlock(fx);
  return 0;
}

void Adapter::finishBlock(Effects& fx) {
  phase_ = Phase::Idle;
  uint16_t code = kStatusOk;
  // The first failing check decides the code, and nothing is stored unless all pass. The sum in 64
  // bits keeps an address near the top of the 32-bit range from wrapping round to a small one.
  if (sum16(data_.data(), uint32_t(data_.size())) != checksum_) code = kStatusChecksum;
  else if ((command_ == kCmdProgram || command_ == kCmdOptions) && !target_.linkOpen) code = kStatusNoResponse;
  else if ((command_ == kCmdProgram || command_ == kCmdOptions) && voltageCode() != kStatusOk) code = kStatusVoltage;
  else if ((command_ == kCmdOfflineHeader || command_ == kCmdOfflineCode) && !config_.offline) code = kStatusRejected;
  else if (command_ == kCmdProgram && uint64_t(address_) + length_ > kFlashSize) code = kStatusRejected;
  if (code == kStatusOk) {
    switch (command_) {
      case kCmdProgram:  // flash programming only clears bits
        // Without an erase first, old zeros remain: 0xF0 programmed with 0x3C leaves 0x30.
        for (uint32_t i = 0; i < length_; ++i) target_.flash[address_ + i] &= data_[i];
        break;
      case kCmdOptions: target_.optionBytes = data_; break;
      case kCmdOfflineHeader: target_.offlineHeader = data_; break;
      case kCmdOfflineCode: target_.offlineCode = data_; break;
      default: break;
    }
  }
  status(fx, std::to_string(command_), token_, command_, code);
}

uint32_t Adapter::getFeature(uint8_t reportId, uint16_t length, std::vector<uint8_t>* out, Effects& fx) {
  // At least one byte is allocated, so the report id can be stored even for a requested length of
  // 0; put ignores what does not fit.
  out->assign(std::max<uint16_t>(length, 1), 0);
  (*out)[0] = reportId;
  auto put = [&](size_t at, uint8_t v) {
    if (at < out->size()) (*out)[at] = v;
  };
  if (ispMode()) {
    if (phase_ != Phase::VerifyAnswer) return complain("feature report read in ISP mode without a verify request");
    // Summed over the image at the moment of reading and sent high byte first, unlike the AP
    // status. The phase stays, so the host may read the sum again.
    uint16_t sum = sum16(image_.data(), uint32_t(image_.size()));
    if (auto* f = fault("verify", Fault::Kind::Status)) sum = uint16_t(f->value);
    put(1, uint8_t(sum >> 8));
    put(2, uint8_t(sum));
    return 0;
  }
  if (phase_ == Phase::InfoAnswer) {
    // Cleared before the fault test, so a silent fault uses up the request too.
    phase_ = Phase::Idle;
    if (fault("2", Fault::Kind::Silent)) return kRefused;
    put(1, kCmdFirmwareInfo);
    put(2, fault("2", Fault::Kind::Token) ? uint8_t(token_ ^ 0xFF) : token_);
    put(kInfoMajor, major_);
    put(kInfoMinor, minor_);
    put(kInfoCapability, config_.offline ? kCapabilityOffline : 0);
    return 0;
  }
  if (phase_ == Phase::ReadData) {
    std::string key = std::to_string(command_);
    if (fault(key, Fault::Kind::Silent)) {
      phase_ = Phase::Idle;
      return kRefused;
    }
    uint32_t chunk = std::min<uint32_t>(kBlockChunk, uint32_t(data_.size()) - cursor_);
    for (uint32_t i = 0; i < chunk; ++i) put(1 + i, data_[cursor_ + i]);
    // A status fault on a read answers its value as the first byte read: a
    // read that does not give back what is stored.
    if (auto* f = fault(key, Fault::Kind::Status); f && cursor_ == 0 && chunk > 0) put(1, uint8_t(f->value));
    // A flip fault gives the byte at its offset of the read back inverted.
    if (auto* f = fault(key, Fault::Kind::Flip); f && f->value >= cursor_ && f->value < cursor_ + chunk)
      put(1 + f->value - cursor_, uint8_t(~data_[f->value]));
    // Advances by the whole chunk, even if the host asked for a shorter report.
    cursor_ += chunk;
    if (auto* f = fault(key, Fault::Kind::Drop); f && cursor_ >= f->value) leave(fx, productId_);
    else if (cursor_ >= data_.size()) phase_ = Phase::Idle;
    return 0;
  }
  return complain("feature report read in AP mode with nothing to answer");
}

// The same output report switches either way: from AP mode to the loader, and from ISP mode back.
uint32_t Adapter::writeOutput(const std::vector<uint8_t>& r, Effects& fx) {
  if (r.size() >= 2 && r[0] == kResetOutputReportId && r[1] == kIspReset) {
    if (refuse("reset-c")) return kRefused;
    if (fault("reset-c", Fault::Kind::Silent)) return 0;
    if (!ispMode()) {
      leave(fx, kPidIsp);
      return 0;
    }
    // In ISP mode the output form is a reset to AP mode, as forms A and B.
    resetToAp(fx);
    return 0;
  }
  return complain("output report " + hex2(byteAt(r, 0)) + " " + hex2(byteAt(r, 1)));
}

uint32_t Adapter::ispFeature(const std::vector<uint8_t>& r, Effects& fx) {
  if (phase_ == Phase::IspData) {
    if (refuse("data")) return kRefused;
    // The first byte of each report is its id, so one byte less carries image data.
    uint32_t k = featureLength() - 1u;
    uint32_t chunk = std::min<uint32_t>(k, imageSize_ - uint32_t(image_.size()));
    for (uint32_t i = 0; i < chunk; ++i) image_.push_back(byteAt(r, 1 + i));
    if (auto* f = fault("data", Fault::Kind::Drop); f && image_.size() >= f->value) {
      leave(fx, productId_);
      return 0;
    }
    if (image_.size() >= imageSize_) phase_ = Phase::Idle;
    return 0;
  }
  if (r[0] == 0 && r[1] == kIspDownloadStart) {
    if (refuse("start")) return kRefused;
    // Here the size is high byte first, in three bytes: 00 80 00 means 32768. A size of 0 counts
    // as a complete download.
    imageSize_ = uint32_t(byteAt(r, 5)) << 16 | uint32_t(byteAt(r, 6)) << 8 | byteAt(r, 7);
    image_.clear();
    downloadStarted_ = true;
    phase_ = imageSize_ ? Phase::IspData : Phase::Idle;
    return 0;
  }
  if (r[0] == 0 && r[1] == kIspVerify && byteAt(r, 7) == kIspVerifyByte7) {
    if (refuse("verify")) return kRefused;
    phase_ = Phase::VerifyAnswer;
    return 0;
  }
  if ((r[0] == 0 || r[0] == kFallbackReportId) && r[1] == kIspReset) {
    // Each form has its own fault key, so one can be made to fail while the other works.
    std::string key = r[0] == 0 ? "reset" : "reset-b";
    if (refuse(key)) return kRefused;
    if (fault(key, Fault::Kind::Silent)) return 0;
    resetToAp(fx);
    return 0;
  }
  return complain("feature report " + hex2(r[0]) + " " + hex2(r[1]) + " in ISP mode");
}

void Adapter::resetToAp(Effects& fx) {
  bool complete = downloadStarted_ && image_.size() == imageSize_;
  // The image's last two bytes give the version reported afterwards: an image ending in 02 05
  // reports major 2, minor 5. Shorter images leave the version unchanged.
  if (complete && imageSize_ >= 2) {
    major_ = image_[imageSize_ - 2];
    minor_ = image_[imageSize_ - 1];
  }
  // An unfinished download leaves no application to start: the loader stays.
  leave(fx, downloadStarted_ && !complete ? productId_ : kPidAp);
}

}  // namespace brisa::sim
