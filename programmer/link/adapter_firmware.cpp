/*
 * Announces the wait, sleeps, then turns the driver's answer into a state and one closing event;
 * Mismatch and Unchecked both close as Failed, so callers tell them apart by the returned state.
 */
#include "programmer/link/adapter_firmware.h"

namespace tolvar::programmer {

FirmwareCheck checkAdapterFirmware(AdapterDriver& driver, Clock& clock, EventSink& sink, const std::string& operation,
                                   const std::string& detectText) {
  OperationEvent waiting;
  waiting.kind = EventKind::Waiting;
  waiting.operation = operation;
  waiting.step = "firmware";
  waiting.text = detectText;
  waiting.waitMs = kDetectWaitMs;
  sink.onEvent(waiting);
  clock.sleepMs(kDetectWaitMs);
  FirmwareCheck check;
  int mismatch = 0;
  // A nonzero return leaves the state Unchecked, and offlineCapable stays empty unless the
  // firmware matches.
  if (driver.checkFirmware(&mismatch) == 0) {
    check.state = mismatch == 0 ? FirmwareState::Matches : FirmwareState::Mismatch;
    if (mismatch == 0) check.offlineCapable = driver.iceRecord()[kIceUpdateProgrammerFlag] != 0;
  }
  OperationEvent end;
  end.kind = check.state == FirmwareState::Matches ? EventKind::Finished : EventKind::Failed;
  end.operation = operation;
  end.step = "firmware";
  sink.onEvent(end);
  return check;
}

}  // namespace tolvar::programmer
