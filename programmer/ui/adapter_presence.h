// Adapter presence: the one-shot probe shortly after start-up, the reactions
// to the adapter's arrival and removal by its USB identity, and the state the
// firmware update shares with the window (`updateRunning`, the update event,
// whether removals are watched at all).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "programmer/link/adapter_driver.h"
#include "programmer/shell/programmer.h"

namespace tolvar::programmer {

// Device-interface path prefixes of the adapter's identities (26 characters,
// compared ignoring case).
inline constexpr std::string_view kPathAp = "\\\\?\\HID#Vid_f5a1&Pid_0325#";      // application firmware
inline constexpr std::string_view kPathAltAp = "\\\\?\\HID#Vid_f5a1&Pid_0331#";   // always updated
inline constexpr std::string_view kPathBlank = "\\\\?\\HID#Vid_f5a1&Pid_0FFF#";   // always updated
inline constexpr std::string_view kPathLoader = "\\\\?\\HID#Vid_f5a1&Pid_030b#";  // loader (ISP mode)

inline constexpr uint32_t kProbeDelayMs = 200;
inline constexpr uint32_t kRestartWaitMs = 20000;
inline constexpr const char* kRegistrationFailedText = "Error for RegisterDeviceNotification";
inline constexpr const char* kRegistrationFailedCaption = "Zentrio Tolvar Programmer";

class AdapterPresence {
 public:
  // checkFirmware: the firmware check of the programmer (mode 0 with the
  // adapter open; any other mode shows the loader-mode prompt).
  AdapterPresence(Programmer& programmer, AdapterDriver& driver, std::function<bool(int mode)> checkFirmware);

  // After the notification registration of the main window's start: a failed
  // one is reported (warning, owned by the main window) and the update worker
  // then does not wait for the restart. Fixes the restart wait at 20000 ms.
  void registered(bool ok);

  // The probe and the arrival close the adapter when they are done, except
  // when the prompt they showed started an update: the connection is then
  // the update worker's.

  // The start-up probe (runs once, 200 ms after the window opened).
  void startupProbe();
  // Device-interface arrival and removal, with the path from the broadcast.
  void onArrival(const std::string& path);
  void onRemoval(const std::string& path);

  // Shared with the firmware update worker: 1 while an update runs.
  std::atomic<int> updateRunning{0};
  // Created anew at the start of each update (on the window's thread);
  // removal of the loader device sets it.
  std::unique_ptr<Event> updateEvent;
  Event* newUpdateEvent();
  bool deviceNotification = false;
  uint32_t restartWaitMs = kRestartWaitMs;

 private:
  void showPane(const std::string& text);
  void restorePath();
  Programmer& p_;
  AdapterDriver& driver_;
  std::function<bool(int)> check_;
};

}  // namespace tolvar::programmer
