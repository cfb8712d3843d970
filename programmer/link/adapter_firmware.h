// Whether the open adapter runs the firmware carried by the driver library:
// the check every target operation starts with, after a half-second wait
// for the adapter to settle.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "programmer/link/adapter_driver.h"
#include "programmer/link/operation.h"

namespace tolvar::programmer {

inline constexpr uint16_t kTextDetectAdapter = 1126;  // "Detect if Brisa is exist..."
inline constexpr uint32_t kDetectWaitMs = 500;

enum class FirmwareState { Matches, Mismatch, Unchecked };

struct FirmwareCheck {
  FirmwareState state = FirmwareState::Unchecked;
  // Whether the adapter takes off-line jobs (read with a matching firmware).
  std::optional<bool> offlineCapable;
};

// Tells a Waiting event (detectText, 500 ms), waits, and asks the library.
FirmwareCheck checkAdapterFirmware(AdapterDriver& driver, Clock& clock, EventSink& sink, const std::string& operation,
                                   const std::string& detectText);

}  // namespace tolvar::programmer
