#include "programmer/ui/adapter_presence.h"

#include "common/firmware_update.h"
#include "text/no_case.h"

namespace tolvar::programmer {

AdapterPresence::AdapterPresence(Programmer& programmer, AdapterDriver& driver, std::function<bool(int)> checkFirmware)
    : p_(programmer), driver_(driver), check_(std::move(checkFirmware)) {}

void AdapterPresence::registered(bool ok) {
  deviceNotification = ok;
  if (!ok) p_.ui.show(kRegistrationFailedText, kRegistrationFailedCaption, Icon::Warning);
  restartWaitMs = kRestartWaitMs;
}

Event* AdapterPresence::newUpdateEvent() {
  updateEvent = std::make_unique<Event>(true, false);
  return updateEvent.get();
}

void AdapterPresence::showPane(const std::string& text) {
  p_.panes[kIdPanePath] = text;
  if (p_.view) p_.view->refresh();
}

void AdapterPresence::restorePath() {
  if (!p_.codeFilePath.empty()) showPane(p_.codeFilePath);
}

void AdapterPresence::startupProbe() {
  if (p_.operationBusy) return;  // the adapter is the operation's
  int loader = driver_.connect(fwu::kVendorId, fwu::kPidLoaderAlt, 0);
  showPane("");
  if (loader == 0) {
    p_.loaderMode = 1;
    if (check_) check_(1);
  } else if (driver_.connect(0, 0, 1) == 0) {
    if (check_) check_(p_.loaderMode);
  } else if (driver_.connect(fwu::kVendorId, fwu::kPidIsp, 0) == 0 ||
             driver_.connect(fwu::kVendorId, fwu::kPidIspAlt, 0) == 0) {
    // Left in ISP mode by an update that did not finish: only a firmware
    // update brings it back, and the prompt is the window's way to one.
    driver_.disconnect();
    p_.loaderMode = 1;
    if (check_) check_(1);
  }
  // An update started from the prompt owns the connection now.
  if (updateRunning == 0) {
    driver_.disconnect();
    restorePath();  // the code file loaded at start-up shows again
  }
}

void AdapterPresence::onArrival(const std::string& path) {
  // The update's worker waits for the application to come back.
  if (updateRunning == 1 && updateEvent && startsWithNoCase(path, kPathAp)) updateEvent->set();
  if (p_.operationBusy) return;  // the adapter is the operation's
  if (updateRunning == 0 && startsWithNoCase(path, kPathAp)) {
    int connected = driver_.connect(0, 0, 1);
    showPane("");
    if (connected == 0 && check_) check_(0);
    if (updateRunning == 0) driver_.disconnect();
  }
  for (std::string_view prefix : {kPathAltAp, kPathBlank}) {
    if (!startsWithNoCase(path, prefix)) continue;
    showPane("");
    p_.loaderMode = 1;
    if (check_) check_(1);
  }
  restorePath();
}

void AdapterPresence::onRemoval(const std::string& path) {
  restorePath();
  if (startsWithNoCase(path, kPathLoader) && updateRunning == 1 && updateEvent) updateEvent->set();
}

}  // namespace tolvar::programmer
