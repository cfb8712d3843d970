// The udev watcher's event translation over arbitrary property sets
// ("KEY=VALUE" lines).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/hid_udev_events.h"

// Splits the input at newlines into one property map and translates it once, ignoring the result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvar::UdevProperties properties;
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    size_t eq = line.find('=');
    // The first '=' splits, so "A=B=C" gives A the value "B=C"; a repeated key keeps its last
    // value.
    if (eq != std::string::npos) properties[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  (void)tolvar::udevAdapterEvent(properties);
  return 0;
}
