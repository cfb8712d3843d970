#include "platform/adapter_lock.h"

#include <cstdio>

#include "platform/hid_backend.h"

namespace tolvar {

// The key may hold any character: the name is its hash.
std::string AdapterLock::nameOf(const HidDeviceInfo& device) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : keyOf(device)) hash = (hash ^ c) * 1099511628211ull;
  char name[40];
  std::snprintf(name, sizeof name, "brisa-adapter-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

}  // namespace tolvar
