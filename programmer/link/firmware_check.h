// CheckFirmware: before every target operation and when the adapter arrives,
// the programmer checks that the adapter runs the firmware carried by the
// driver library, and offers the update when it does not.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/clock.h"
#include "programmer/link/adapter_driver.h"
#include "programmer/shell/programmer.h"

namespace tolvar::programmer {

inline constexpr uint16_t kTextDetectAdapter = 1126;  // "Detect if Brisa is exist..."
inline constexpr uint32_t kDetectWaitMs = 500;

struct FirmwareCheckServices {
  AdapterDriver* driver = nullptr;
  Clock* clock = nullptr;
  // Shows the firmware prompt (dialog 169) in a mode, modally.
  std::function<void(int mode)> showPrompt;
};

// Mode 0 (the adapter is open): true only when its firmware matches; a
// mismatch shows the prompt. Any other mode opens the adapter's loader
// identity and shows the prompt in that mode; false.
bool checkFirmware(Programmer& programmer, const FirmwareCheckServices& services, int mode);

}  // namespace tolvar::programmer
