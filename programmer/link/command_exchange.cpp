/*
 * Carries commands and data blocks to the adapter and judges them by the status report that comes
 * back. A fresh token goes into the driver's record before each command, and the report echoes one
 * in its first byte. Single commands return every partial result to the caller, while block
 * transfers reduce them to 1 or 0 and leave the details in the LinkContext.
 */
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
  // Within one second the reseeded generator repeats its value, so only the tick count varies the
  // token. Tick 1000 times 41 is 41000, or 0xA028, giving token 0x28.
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
  // Fields are low byte first: 02 00 is code 2, and E4 0C is 3300 mV.
  s.code = uint16_t(bytes[2] | bytes[3] << 8);
  // A report of 4 or 5 bytes leaves millivolts at 0, which lies outside both voltage windows.
  if (bytes.size() >= 6) s.millivolts = uint16_t(bytes[4] | bytes[5] << 8);
  return s;
}

std::string statusMessage(const StatusReport& status, VoltageWindow window) {
  switch (status.code) {
    case brisa::kStatusChecksum: return "Checksum is not match !";
    case brisa::kStatusVoltage:
      // An in-window reading gives an empty text although the code is still an error, so an empty
      // message does not mean success.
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
  // Drops the report id in byte 0; the zero-length check above keeps this range valid. On failure
  // out is left untouched.
  out.assign(buffer.begin() + 1, buffer.end());
  return 0;
}

CommandStatus sendStatusCommand(AdapterDriver& driver, Clock& clock, uint8_t command) {
  CommandStatus result;
  uint8_t token = putFreshToken(driver, clock);
  result.sendResult = driver.sendCommand(command, 1);
  std::vector<uint8_t> bytes;
  // The report is read even when sending failed, so callers must look at sendResult as well.
  result.readResult = readStatusReport(driver, clock, bytes);
  if (result.readResult == 0) result.status = parseStatusReport(bytes);
  // A report too short to parse counts as a read error, so readResult 0 guarantees a status.
  if (!result.status && result.readResult == 0) result.readResult = kErrorInvalidData;
  result.tokenMatches = result.status && result.status->tokenEcho == token;
  return result;
}

void LinkContext::tell(EventKind kind, const std::string& step, uint64_t done, uint64_t total) {
  OperationEvent e;
  e.kind = kind;
  e.operation = operation;
  e.step = step;
  e.done = done;
  e.total = total;
  sink.onEvent(e);
}

void LinkContext::tellAdapterError(const std::string& step, const std::string& text, bool owned) {
  OperationEvent e;
  e.kind = EventKind::Failed;
  e.operation = operation;
  e.step = step;
  e.text = text;
  // Without a text the event keeps its default caption and message kind.
  if (!text.empty()) {
    e.caption = kExchangeErrorCaption;
    e.message = MessageKind::AdapterError;
  }
  e.owned = owned;
  sink.onEvent(e);
}

int sendBlock(LinkContext& link, uint8_t command, const std::string& step, std::span<const uint8_t> data,
              uint32_t address) {
  AdapterDriver& driver = link.driver;
  link.lastStatus.reset();
  // lastError is set ahead of each early check, so a plain return already carries its reason.
  // These returns send no event, because the step has not started yet.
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
  // Only the low 16 bits of the byte sum are sent: 300 bytes of 0xFF add up to 0x12AD4, giving
  // 0xD4 and 0x2A.
  params[0] = uint8_t(sum & 0xFF);
  params[1] = uint8_t((sum >> 8) & 0xFF);
  driver.setCommand(command);
  driver.setAddress(address);
  driver.setLength(length);
  // The token, like the other fields, must be in place before write.
  putFreshToken(driver, link.clock);
  if (int written = driver.write(); written != 0) {
    link.lastError = uint32_t(written);
    return 0;
  }
  link.lastError = 0;

  link.tell(EventKind::Started, step, 0, length);
  std::vector<uint8_t> report(reportLength);
  for (size_t sent = 0; sent < data.size();) {
    // 300 bytes go out as 128, 128 and 44. Empty data sends no report and goes straight to the
    // status.
    size_t n = std::min(kBlockBytesPerReport, data.size() - sent);
    // Clears the previous report's bytes, so a short last one is padded with zeros.
    std::fill(report.begin(), report.end(), 0);
    std::memcpy(report.data() + 1, data.data() + sent, n);
    if (device->setFeature(report) != 0) break;  // the status report decides
    sent += n;
    link.tell(EventKind::Progress, step, sent, length);
    if (link.cancel && link.cancel->cancelled()) {
      // Returns without reading a status, leaving lastError at 0; the cancelled flag is what marks
      // this end.
      link.cancelled = true;
      link.tell(EventKind::Failed, step, sent, length);
      return 0;
    }
  }

  std::vector<uint8_t> bytes;
  if (uint32_t read = readStatusReport(driver, link.clock, bytes); read != 0) {
    link.lastError = read;
    link.tell(EventKind::Failed, step);
    return 0;
  }
  auto status = parseStatusReport(bytes);
  link.lastStatus = status;
  if (!status) {
    link.lastError = kErrorInvalidData;
    link.tell(EventKind::Failed, step);
    return 0;
  }
  if (status->code == brisa::kStatusOk) {
    link.tell(EventKind::Finished, step, length, length);
    return 1;
  }
  // lastError is 0 here too, so the reason is in lastStatus.
  link.tellAdapterError(step, statusMessage(*status, kTransferWindow), false);
  return 0;
}

}  // namespace tolvar::programmer
