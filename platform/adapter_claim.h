// Claiming an adapter by an AdapterSelector: the choice is handed to the
// driver library (platform/adapter_environment.h), the adapters it shows are
// counted, and the one it names is locked for the claimer. The adapter
// session factory and the setup's firmware update claim through this.
#pragma once
#include <memory>
#include <vector>

#include "platform/adapter_lock.h"
#include "platform/adapter_selector.h"
#include "platform/hid_backend.h"

namespace tolvar {

struct AdapterClaim {
  enum class Result {
    Claimed,    // one adapter: `adapters` holds it, `lock` its lock (null when the lock could not be taken)
    NoneThere,  // no selector and no adapter
    NoMatch,    // the selector names none of the adapters there
    Several,    // several adapters and no selector: `adapters` lists them
    Busy,       // another program holds the adapter (`adapters` holds it)
  };
  Result result = Result::NoneThere;
  std::vector<HidDeviceInfo> adapters;
  std::unique_ptr<AdapterLock> lock;
};

AdapterClaim claimAdapter(const AdapterSelector& selector);

// The adapters (vendor 0xF5A1, each identity) that the published choice
// shows on this process's backend.
std::vector<HidDeviceInfo> selectedAdapters();

}  // namespace tolvar
