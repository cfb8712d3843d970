/*
 * Explains a failed connection by probing the other product ids in turn, where the first one that
 * opens or reports busy decides the answer. A probe that opens is closed again before returning,
 * since it only serves to identify the adapter. If no probe succeeds, the default finding stands,
 * with its empty text.
 */
#include "programmer/link/adapter_state.h"

#include <vector>

#include "common/firmware_update.h"
#include "platform/adapter_claim.h"
#include "platform/errors.h"
#include "platform/hid_backend.h"
#include "platform/ui.h"

namespace tolvar::programmer {

AdapterFinding findAdapterState(AdapterDriver& driver, int connectError) {
  AdapterFinding f;
  // Shared by the initial error and the probes; productId stays 0 because nothing was opened.
  auto busy = [&] {
    f.state = AdapterState::Busy;
    const std::vector<HidDeviceInfo> there = selectedAdapters();
    f.text = there.empty() ? "The adapter is busy: another program is using it."
                           : hidOpenErrorText(there.front(), kErrorBusy);
    return f;
  };
  if (uint32_t(connectError) == kErrorBusy) return busy();
  struct Look {
    uint16_t productId;
    AdapterState state;
  };
  for (Look look : {Look{fwu::kPidLoaderAlt, AdapterState::Loader}, Look{fwu::kPidIsp, AdapterState::Isp},
                    Look{fwu::kPidIspAlt, AdapterState::Isp}}) {
    const int opened = driver.connect(fwu::kVendorId, look.productId, 0);
    if (uint32_t(opened) == kErrorBusy) return busy();
    if (opened != 0) continue;
    f.state = look.state;
    // The opened device's own id is preferred, with the requested one as fallback when the driver
    // exposes no device.
    f.productId = driver.device() ? driver.device()->info().productId : look.productId;
    driver.disconnect();
    f.text = f.state == AdapterState::Loader
                 ? format("The adapter is in its loader state (0x%04X) and needs new firmware.", f.productId)
                 : format("The adapter is in ISP mode (0x%04X), as an unfinished firmware update leaves it, "
                          "and needs new firmware.",
                          f.productId);
    return f;
  }
  return f;
}

}  // namespace tolvar::programmer
