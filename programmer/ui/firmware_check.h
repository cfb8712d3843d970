// CheckFirmware as the window does it when the adapter arrives and at
// start-up: the core check (adapter_firmware.h) with its pane text, the
// Update Programmer button, and the prompt that offers the update.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/clock.h"
#include "programmer/link/adapter_driver.h"
#include "programmer/link/adapter_firmware.h"
#include "programmer/shell/programmer.h"

namespace tolvar::programmer {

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
