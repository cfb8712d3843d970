/*
 * Turns a selector into at most one locked adapter: the choice is published first, because the
 * enumeration after it shows what that choice allows, and a lock is tried only when exactly one
 * adapter is left.
 */
#include "platform/adapter_claim.h"

#include "protocol/brisa_protocol.h"
#include "platform/adapter_environment.h"
#include "platform/errors.h"

namespace tolvar {

std::vector<HidDeviceInfo> selectedAdapters() {
  std::vector<HidDeviceInfo> out;
  for (HidDeviceInfo& d : hidBackend().enumerate())
    if (d.vendorId == brisa::kVendorId) out.push_back(std::move(d));
  return out;
}

AdapterClaim claimAdapter(const AdapterSelector& selector) {
  AdapterClaim claim;
  publishAdapterChoice(selector);
  claim.adapters = selectedAdapters();
  if (claim.adapters.empty()) {
    claim.result = selector.isOnlyOne() ? AdapterClaim::Result::NoneThere : AdapterClaim::Result::NoMatch;
    return claim;
  }
  if (claim.adapters.size() > 1) {
    claim.result = AdapterClaim::Result::Several;
    return claim;
  }
  uint32_t error = 0;
  claim.lock = AdapterLock::acquire(claim.adapters.front(), &error);
  // A lock that fails for another reason than busy still gives Claimed, with a null lock.
  claim.result = !claim.lock && error == kErrorBusy ? AdapterClaim::Result::Busy : AdapterClaim::Result::Claimed;
  return claim;
}

}  // namespace tolvar
