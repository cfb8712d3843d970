/*
 * Turns the core firmware check into what the window shows: waiting text in the path pane, a
 * disabled button and the prompt.
 */
#include "programmer/ui/firmware_check.h"

#include "common/firmware_update.h"

namespace tolvar::programmer {

bool checkFirmware(Programmer& p, const FirmwareCheckServices& s, int mode) {
  AdapterDriver& driver = *s.driver;
  if (mode != 0) {
    driver.connect(fwu::kVendorId, fwu::kPidLoaderAlt, 0);  // result not tested
    if (s.showPrompt) s.showPrompt(mode);
    return false;
  }
  auto showPane = [&](const std::string& text) {
    p.panes[kIdPanePath] = text;
    if (p.view) p.view->refresh();
  };
  // Other kinds of event are dropped here.
  FunctionSink sink([&](const OperationEvent& e) {
    if (e.kind == EventKind::Waiting) showPane(e.text);
  });
  const FirmwareCheck check = checkAdapterFirmware(driver, *s.clock, sink, "Firmware check", p.text(kTextDetectAdapter));
  // The button is only switched off here; a capable adapter does not switch it on again.
  if (check.offlineCapable == false) p.setEnabled(kIdUpdateProgrammer, false);
  if (check.state == FirmwareState::Mismatch && s.showPrompt) s.showPrompt(0);
  const bool matches = check.state == FirmwareState::Matches;
  // Clears the waiting text, after the prompt if one was shown.
  showPane("");
  return matches;
}

}  // namespace tolvar::programmer
