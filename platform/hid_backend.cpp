// Backend selection and the device path form shared by the HID backends.
#include "platform/hid_backend.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/device_watcher.h"
#include "platform/errors.h"

namespace tolvar {

HidBackend& hidBackend() {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<HidBackend>> backends;  // "" = hidraw
  std::lock_guard<std::mutex> lock(mutex);
  const char* socket = std::getenv("BRISA_SIM_SOCKET");
  std::string key = socket && *socket ? socket : "";
  auto& slot = backends[key];
  if (!slot) slot = key.empty() ? hidrawHidBackend() : simHidBackend(key);
  return *slot;
}

std::unique_ptr<DeviceWatcher> startDeviceWatcher(DeviceEventCallback callback, uint32_t* error) {
  const char* socket = std::getenv("BRISA_SIM_SOCKET");
  if (socket && *socket) return startSimDeviceWatcher(socket, std::move(callback), error);
  return startUdevDeviceWatcher(std::move(callback), error);
}

std::string hidInterfacePath(uint16_t vendorId, uint16_t productId, const std::string& instance) {
  char head[40];
  std::snprintf(head, sizeof head, "\\\\?\\HID#Vid_%04x&Pid_%04x#", vendorId, productId);
  return head + instance + "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

bool hidPathHasPrefix(const std::string& path, const std::string& prefix) {
  if (path.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(path[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

namespace {

// The instance part of an interface path: between the third and fourth '#'.
std::string instanceOf(const std::string& path) {
  size_t a = path.find('#');
  if (a == std::string::npos) return {};
  a = path.find('#', a + 1);
  if (a == std::string::npos) return {};
  size_t b = path.find('#', a + 1);
  return path.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

}  // namespace

std::string hidOpenErrorText(const std::string& path, uint32_t error) {
  std::string instance = instanceOf(path);
  std::string node = instance.rfind("hidraw", 0) == 0 ? "/dev/" + instance : path;
  std::string text = "The adapter at " + node + " cannot be opened";
  std::string reason = errorMessage(error);
  if (!reason.empty()) text += ": " + reason;
  if (error == kErrorAccessDenied && node.rfind("/dev/", 0) == 0)
    text += " Install the udev rule 70-brisa-adapter.rules (scripts/install-deps.sh) and plug the adapter in again.";
  return text;
}

}  // namespace tolvar
