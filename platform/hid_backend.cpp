// Backend selection, the adapter selection and lock, and the device path form
// shared by the HID backends.
#include "platform/hid_backend.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>


#include "protocol/brisa_protocol.h"
#include "platform/adapter_environment.h"
#include "platform/adapter_lock.h"
#include "platform/device_watcher.h"
#include "platform/errors.h"
#include "platform/shell.h"
#include "platform/stream_socket.h"
#include "text/no_case.h"

namespace tolvar {

std::vector<std::string> simSocketPaths() {
  return net::splitEndpointList(simSocketVariable(), net::endpointListSeparator());
}

namespace {

// The backend BRISA_SIM_SOCKET names, one per value seen, kept for the run.
HidBackend& environmentBackend() {
  // One mutex guards both the lookup and the creation, so two threads asking for the same value
  // get the same backend. Entries are not erased, which keeps the returned reference valid after
  // the lock is released and after the variable changes.
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<HidBackend>> backends;  // "" = hidraw
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<std::string> sockets = simSocketPaths();
  std::string key;
  // The newline after each path keeps different lists apart: "a", "b" gives "a\nb\n", while a
  // single "ab" gives "ab\n". Order counts too, as it must, because the multi-simulator backend
  // numbers its instances by position.
  for (const std::string& s : sockets) key += s + '\n';
  auto& slot = backends[key];
  if (!slot) {
    if (sockets.empty()) slot = systemHidBackend();
    else if (sockets.size() == 1) slot = simHidBackend(sockets.front());
    else slot = multiSimHidBackend(sockets);
  }
  return *slot;
}

std::string selection() { return adapterVariable(); }

// A device opened for reading and writing, with its adapter's lock.
class LockedDevice : public HidDevice {
 public:
  // Owns both the open device and its lock, so the adapter stays held for as long as the caller
  // keeps the device. Every call is passed straight through.
  LockedDevice(std::unique_ptr<HidDevice> device, std::unique_ptr<AdapterLock> lock)
      : device_(std::move(device)), lock_(std::move(lock)) {}
  const HidDeviceInfo& info() const override { return device_->info(); }
  uint32_t setFeature(std::span<const uint8_t> report) override { return device_->setFeature(report); }
  uint32_t getFeature(std::span<uint8_t> report) override { return device_->getFeature(report); }
  uint32_t writeOutput(std::span<const uint8_t> report) override { return device_->writeOutput(report); }
  uint32_t readInput(std::span<uint8_t> report, uint32_t timeoutMs, Clock& clock) override {
    return device_->readInput(report, timeoutMs, clock);
  }
  void cancel() override { device_->cancel(); }

 private:
  std::unique_ptr<HidDevice> device_;
  std::unique_ptr<AdapterLock> lock_;  // released after the device is closed
};

// The paths a thread's last enumeration under a selection showed.
struct Shown {
  std::string selection;
  std::vector<std::string> paths;
};
// The record is kept per thread, so it needs no mutex, and a listing made by one thread does not
// vouch for an open made by another.
Shown& lastShown() {
  thread_local Shown shown;
  return shown;
}

class ProcessBackend : public HidBackend {
 public:
  explicit ProcessBackend(bool honourSelection) : honourSelection_(honourSelection) {}

  std::vector<HidDeviceInfo> enumerate() override {
    std::vector<HidDeviceInfo> all = environmentBackend().enumerate();
    const std::string chosen = honourSelection_ ? selection() : std::string();
    if (chosen.empty()) return all;
    std::vector<HidDeviceInfo> out;
    // Devices of other vendors pass whatever the selection is; it only narrows down the adapters.
    for (auto& d : all)
      if (d.vendorId != brisa::kVendorId || hidSelectionMatches(d, chosen)) out.push_back(std::move(d));
    // The record is replaced even when nothing matched, so paths from an earlier listing cannot
    // let an open through. Without a selection the method has already returned and the record is
    // left alone.
    Shown& shown = lastShown();
    shown.selection = chosen;
    shown.paths.clear();
    for (const auto& d : out) shown.paths.push_back(d.path);
    return out;
  }

  std::unique_ptr<HidDevice> open(const std::string& path, uint32_t* error) override {
    uint32_t dummy = 0;
    if (!error) error = &dummy;
    const std::string chosen = honourSelection_ ? selection() : std::string();
    if (!chosen.empty()) {
      // The path this thread's last enumeration showed under the same
      // selection (as a connect opens what it just listed), else listed again.
      auto listed = [&](const std::vector<std::string>& paths) {
        for (const std::string& p : paths)
          if (equalsNoCase(p, path)) return true;
        return false;
      };
      // The selection is compared as well as the path: if the variable changed since the listing,
      // the old record does not count and the devices are listed again.
      bool shown = lastShown().selection == chosen && listed(lastShown().paths);
      if (!shown) {
        // Called for its side effect on lastShown(); the returned list is not needed.
        enumerate();
        shown = listed(lastShown().paths);
      }
      if (!shown) {
        *error = kErrorFileNotFound;
        return nullptr;
      }
    }
    auto device = environmentBackend().open(path, error);
    // These go back without a lock: a failed open, where the backend's error stands, a device
    // opened for its attributes only, and a device of another vendor.
    if (!device || !device->info().readWrite || device->info().vendorId != brisa::kVendorId) return device;
    auto lock = AdapterLock::acquire(device->info(), error);
    // Returning here also closes the device just opened, and *error keeps what acquire put there.
    if (!lock) return nullptr;
    *error = 0;
    return std::make_unique<LockedDevice>(std::move(device), std::move(lock));
  }

 private:
  bool honourSelection_;
};

}  // namespace

HidBackend& hidBackend() {
  static ProcessBackend backend(true);
  return backend;
}

// Separate from the instance above because the flag is fixed at construction. Only the selection
// is dropped: opening an adapter for reading and writing through this one still takes its lock.
HidBackend& hidBackendUnselected() {
  static ProcessBackend backend(false);
  return backend;
}

// Comparisons are exact, including case. An empty serial number or location is skipped, and an
// empty selection matches every device.
bool hidSelectionMatches(const HidDeviceInfo& device, const std::string& selection) {
  if (selection.empty()) return true;
  if (!device.serialNumber.empty() && device.serialNumber == selection) return true;
  if (!device.location.empty() && device.location == selection) return true;
  size_t slash = device.location.rfind('/');
  // For "/dev/hidraw3" the last slash is at 4 and "hidraw" starts at 5, so "hidraw3" alone selects
  // it. A socket such as "/tmp/sim.sock" has to be named by its whole location.
  return slash != std::string::npos && device.location.rfind("hidraw") == slash + 1 &&
         device.location.substr(slash + 1) == selection;
}

// Splits the cases by socket count just as environmentBackend() does, so the instances in watcher
// events agree with those in enumerated paths. The selection is not consulted here.
std::unique_ptr<DeviceWatcher> startDeviceWatcher(DeviceEventCallback callback, uint32_t* error) {
  std::vector<std::string> sockets = simSocketPaths();
  if (sockets.size() == 1) return startSimDeviceWatcher(sockets.front(), std::move(callback), error);
  if (!sockets.empty()) return startMultiSimDeviceWatcher(sockets, std::move(callback), error);
  return startSystemDeviceWatcher(std::move(callback), error);
}

std::string hidInterfacePath(uint16_t vendorId, uint16_t productId, const std::string& instance) {
  char head[40];
  // Both numbers are 16 bits wide, so %04x gives exactly four digits and the head is 26 characters
  // plus the terminator, well within the buffer.
  std::snprintf(head, sizeof head, "\\\\?\\HID#Vid_%04x&Pid_%04x#", vendorId, productId);
  return head + instance + "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

// Fewer than two '#' give an empty string; without a third, the rest of the path is the instance.
std::string hidPathInstance(const std::string& path) {
  size_t a = path.find('#');
  if (a == std::string::npos) return {};
  a = path.find('#', a + 1);
  if (a == std::string::npos) return {};
  size_t b = path.find('#', a + 1);
  return path.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

// The two ways to the adapter's node, as the README's troubleshooting section
// tells them: the udev rule for the logged-in user of a desktop session, the
// plugdev group for accounts without a seat (services, CI jobs, SSH logins).
static std::string accessFixText(const std::string& node) {
  std::string account = accountName();
  if (account.empty()) account = "USER";
  return "For the logged-in user: install the udev rule 70-brisa-adapter.rules (the tolvar package or "
         "scripts/install-deps.sh puts it in place; it gives " + node +
         " to the desktop login and to the plugdev group) and plug the adapter in again. For a service account, "
         "a CI job or an SSH login: add the account to the plugdev group (sudo usermod -aG plugdev " + account +
         ") and log in again. README: \"Troubleshooting: the adapter is there but cannot be opened\".";
}

std::string hidOpenErrorText(const HidDeviceInfo& device, uint32_t error) {
  // A simulator's instance does not start with "hidraw", so its message gets neither the node's
  // access text nor the udev advice.
  const bool node = hidPathInstance(device.path).rfind("hidraw", 0) == 0;
  std::string where = device.location.empty() ? device.path : device.location;
  if (node) {
    if (std::string access = hidNodeAccessText(where); !access.empty()) where += " (" + access + ")";
  }
  if (error == kErrorBusy) return "The adapter at " + where + " is busy: another program is using it.";
  std::string text = "The adapter at " + where + " cannot be opened";
  std::string reason = errorMessage(error);
  text += reason.empty() ? "." : ": " + reason;
  // The advice takes the plain location, since where may by now carry the owner and mode in
  // brackets.
  if (error == kErrorAccessDenied && node)
    text += " " + accessFixText(device.location.empty() ? "the node" : device.location);
  return text;
}

}  // namespace tolvar
