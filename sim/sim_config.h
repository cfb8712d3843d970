// brisa-sim's configuration: the adapter's identity and firmware, the target
// behind it, and the faults to inject.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/brisa_protocol.h"

namespace brisa::sim {

// One injected fault, "--fault COMMAND:KIND[:VALUE]". COMMAND is an adapter
// command number (e.g. 35) or a loader report: start, data, verify, reset
// (form A), reset-b, reset-c (the output form), enter-b (command 9's
// fallback form).
struct Fault {
  enum class Kind { Silent, Token, Status, Refuse, Drop, Slow, Flip };
  std::string command;
  Kind kind = Kind::Silent;
  uint32_t value = 0;
  bool hasValue = false;
};

// Parses "35:status:5"; none and *error set when the text is not a fault.
std::optional<Fault> parseFault(const std::string& text, std::string* error);

// The target a simulator carries unless told: the part index of ZR32K1A,
// the first part of the programmer's list.
inline constexpr uint16_t kFirstPartIndex = 43;

inline constexpr uint8_t kFeatureReportId = 1;
inline constexpr uint8_t kInputReportId = 2;
inline constexpr uint8_t kOutputReportId = 3;

struct Config {
  uint8_t firmwareMajor = kFirmwareMajor;
  uint8_t firmwareMinor = kFirmwareMinor;
  uint16_t identity = kPidAp;
  uint16_t partIndex = kFirstPartIndex;
  uint16_t voltageMv = 3300;
  bool offline = true;         // capability byte bit 0
  uint32_t rejoinMs = 50;      // time off the bus at a mode change
  // A client's frame left unfinished, or an exchange its client stopped in
  // the middle of, is given up after this long: the client is disconnected,
  // the adapter is free for the next host.
  uint32_t stallMs = 5000;
  std::string serial;          // the USB serial number ("" = none), the same in every mode
  // The device numbers its reports (feature kFeatureReportId, input
  // kInputReportId, output kOutputReportId); without, it has one report of
  // each kind and no report ids. Only reports carried as on the USB wire
  // (kOpenWire handles) see the difference.
  bool numberedReports = false;
  std::vector<Fault> faults;
};

}  // namespace brisa::sim
