#include "platform/adapter_selector.h"

#include "platform/hid_backend.h"

namespace tolvar {

AdapterSelector AdapterSelector::parse(const std::string& text) {
  if (text.empty()) return onlyOne();
  if (text.rfind("/dev/hidraw", 0) == 0 || text.rfind("hidraw", 0) == 0) return node(text);
  if (text.find('/') != std::string::npos || text.rfind("tcp:", 0) == 0) return simSocket(text);
  return serial(text);
}

bool AdapterSelector::matches(const HidDeviceInfo& device) const {
  // A user's name for an adapter is taken wherever it fits, as tolvar list
  // shows all three.
  return hidSelectionMatches(device, value_);
}

}  // namespace tolvar
