/*
 * Compares the adapter's firmware with the driver library's while the path pane shows a notice,
 * and hands a mismatch, or any call in a nonzero mode, to the prompt callback.
 */
#include "programmer/link/firmware_check.h"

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
  showPane(p.text(kTextDetectAdapter));
  s.clock->sleepMs(kDetectWaitMs);
  int mismatch = 0;
  bool matches = false;
  // A nonzero return skips the prompt but still yields false, so callers cannot tell it from a
  // mismatch.
  if (driver.checkFirmware(&mismatch) == 0) {
    if (mismatch == 0) {
      if (driver.iceRecord()[kIceUpdateProgrammerFlag] == 0) p.setEnabled(kIdUpdateProgrammer, false);
      matches = true;
    } else if (s.showPrompt) {
      s.showPrompt(0);
    }
  }
  showPane("");
  return matches;
}

}  // namespace tolvar::programmer
