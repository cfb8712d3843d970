#include "programmer/link/command_exchange.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "platform/hid_backend.h"

namespace tolvar::programmer {

uint8_t makeToken(Clock& clock) {
  std::srand(unsigned(clock.now()));
  uint32_t next = uint32_t(std::rand());
  return uint8_t((uint32_t(clock.tickMs()) * next) & 0xFF);
}

uint8_t putFreshToken(AdapterDriver& driver, Clock& clock) {
  uint8_t token = makeToken(clock);
  driver.setToken(token);
  return token;
}

std::optional<StatusReport> parseStatusReport(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4) return std::nullopt;
  StatusReport s;
  s.tokenEcho = bytes[0];
  s.code = uint16_t(bytes[2] | bytes[3] << 8);
  if (bytes.size() >= 6) s.millivolts = uint16_t(bytes[4] | bytes[5] << 8);
  return s;
}

std::string statusMessage(const StatusReport& status, VoltageWindow window) {
  switch (status.code) {
    case brisa::kStatusChecksum: return "Checksum is not match !";
    case brisa::kStatusVoltage:
      return window.contains(status.millivolts) ? std::string() : std::string("DUT's voltage is out of range !");
    case brisa::kStatusNoResponse: return "DUT is no response!";
    default: return {};
  }
}

uint32_t readStatusReport(AdapterDriver& driver, Clock& clock, std::vector<uint8_t>& out) {
  HidDevice* device = driver.device();
  if (!device) return kErrorInvalidHandle;
  size_t length = driver.inputReportLength();
  if (length == 0) return kErrorInvalidParameter;
  std::vector<uint8_t> buffer(length, 0);
  uint32_t result = device->readInput(buffer, kStatusWaitMs, clock);
  if (result == kErrorWaitTimeout) {
    device->cancel();
    return kErrorWaitTimeout;
  }
  if (result != 0) return result;
  out.assign(buffer.begin() + 1, buffer.end());
  return 0;
}

CommandStatus sendStatusCommand(AdapterDriver& driver, Clock& clock, uint8_t command) {
  CommandStatus result;
  uint8_t token = putFreshToken(driver, clock);
  result.sendResult = driver.sendCommand(command, 1);
  std::vector<uint8_t> bytes;
  result.readResult = readStatusReport(driver, clock, bytes);
  if (result.readResult == 0) result.status = parseStatusReport(bytes);
  if (!result.status && result.readResult == 0) result.readResult = kErrorInvalidData;
  result.tokenMatches = result.status && result.status->tokenEcho == token;
  return result;
}

int sendBlock(LinkContext& link, uint8_t command, std::span<const uint8_t> data, uint32_t address) {
  AdapterDriver& driver = link.driver;
  link.lastStatus.reset();
  link.lastError = kErrorInvalidHandle;
  HidDevice* device = driver.device();
  if (!device) return 0;
  // A report carries 128 data bytes after its id; a shorter feature report
  // cannot hold them.
  size_t reportLength = driver.featureReportLength();
  link.lastError = kErrorInsufficientBuffer;
  if (reportLength < kBlockBytesPerReport + 1) return 0;

  uint32_t length = uint32_t(data.size());
  uint32_t sum = 0;
  for (uint8_t b : data) sum += b;
  auto params = driver.params();
  std::fill(params.begin(), params.end(), 0);
  params[0] = uint8_t(sum & 0xFF);
  params[1] = uint8_t((sum >> 8) & 0xFF);
  driver.setCommand(command);
  driver.setAddress(address);
  driver.setLength(length);
  putFreshToken(driver, link.clock);
  if (int written = driver.write(); written != 0) {
    link.lastError = uint32_t(written);
    return 0;
  }
  link.lastError = 0;

  std::vector<uint8_t> report(reportLength);
  for (size_t sent = 0; sent < data.size();) {
    size_t n = std::min(kBlockBytesPerReport, data.size() - sent);
    std::fill(report.begin(), report.end(), 0);
    std::memcpy(report.data() + 1, data.data() + sent, n);
    if (device->setFeature(report) != 0) break;  // the status report decides
    sent += n;
    link.view.drawProgress(int(std::min<uint64_t>(uint64_t(sent) * 100 / length, 100)));
    // The view re-posts the quit request when it reports that the
    // application is quitting.
    if (!link.view.pumpMessages()) {
      link.quitting = true;
      return 0;
    }
  }
  link.view.drawProgress(100);
  link.view.drawProgress(-1);

  std::vector<uint8_t> bytes;
  if (uint32_t read = readStatusReport(driver, link.clock, bytes); read != 0) {
    link.lastError = read;
    return 0;
  }
  auto status = parseStatusReport(bytes);
  link.lastStatus = status;
  if (!status) {
    link.lastError = kErrorInvalidData;
    return 0;
  }
  if (status->code == brisa::kStatusOk) return 1;
  std::string text = statusMessage(*status, kTransferWindow);
  if (!text.empty()) {
    MessageBox box;
    box.text = text;
    box.caption = kExchangeErrorCaption;
    box.icon = Icon::None;
    box.owned = false;
    link.ui.messageBox(box);
  }
  return 0;
}

ProgressDrawing progressDrawing(PaneRect client, int percent, const std::string& completedText) {
  ProgressDrawing d;
  d.bar = client;
  d.bar.left += 1;
  d.bar.right -= 1;
  int width = std::max(0, d.bar.right - d.bar.left);
  int clamped = std::min(percent, 100);
  d.split = std::clamp(d.bar.left + clamped * width / 100, d.bar.left, std::max(d.bar.left, d.bar.right));
  d.filled = percent >= 0;
  if (d.filled) d.text = format("%s ...%d%%", completedText.c_str(), clamped);
  return d;
}

}  // namespace tolvar::programmer
