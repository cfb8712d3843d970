// Report lengths from a HID report descriptor, as the HID class reports them
// in a device's capabilities: for each kind the longest report in bytes plus
// the report-id byte (which counts also when the device uses no report ids),
// 0 when the device has no report of that kind.
#pragma once
#include <cstdint>
#include <span>

namespace tolvar {

struct HidReportLengths {
  uint16_t input = 0;
  uint16_t output = 0;
  uint16_t feature = 0;
  bool usesReportIds = false;  // reports then start with their id on the wire
  // With report ids: the id of the longest report of each kind (0 without).
  uint8_t inputId = 0;
  uint8_t outputId = 0;
  uint8_t featureId = 0;
  bool operator==(const HidReportLengths&) const = default;
};

// A pure function over the descriptor bytes; malformed or truncated input
// ends the parse and yields what was complete before it.
HidReportLengths parseHidReportLengths(std::span<const uint8_t> descriptor);

}  // namespace tolvar
