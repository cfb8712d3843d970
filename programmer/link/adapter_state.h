// What stands on the bus when an operation cannot open the adapter in its
// application, as the operations tell it: nothing, an adapter another
// program holds, or one in its loader state or in ISP mode.
#pragma once
#include <cstdint>
#include <string>

#include "programmer/link/adapter_driver.h"
#include "programmer/link/operation.h"

namespace tolvar::programmer {

// After ConnectHIDDevice (0, 0, 1) failed with connectError: what is there
// instead, looked up through the driver (which is left closed), and the text
// that says so in the window ("" when no adapter is there at all).
struct AdapterFinding {
  AdapterState state = AdapterState::Absent;
  uint16_t productId = 0;
  std::string text;
};
AdapterFinding findAdapterState(AdapterDriver& driver, int connectError);

}  // namespace tolvar::programmer
