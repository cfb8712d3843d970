/*
 * Runs Update Target on the window's state: it marks the window busy, builds the sink and the
 * ports for the operation, runs it and shows how it ended. updateTarget is runTargetSteps with the
 * default steps, and installUpdateTarget binds it to the button.
 */
#include "programmer/ui/update_target.h"

#include "programmer/ui/programmer_sink.h"

namespace tolvar::programmer {

void beginTargetOperation(Programmer& p) {
  p.operationBusy = 1;
  if (p.view) p.view->refresh();
}

void endTargetOperation(Programmer& p, const UpdateTargetResult& result, const UpdateTargetServices& services) {
  if (result.firmware.offlineCapable == false) p.setEnabled(kIdUpdateProgrammer, false);
  // Without an adapter, or when the link did not start, the path pane stays empty.
  if (result.step != TargetStep::Connect && result.step != TargetStep::LinkStart) p.panes[kIdPanePath] = p.codeFilePath;
  p.operationBusy = 0;
  if (p.view) p.view->refresh();
  // Comes last, when the busy flag is already cleared, so that the prompt does not open over a
  // window still marked as busy.
  if (result.outcome == Outcome::FirmwareMismatch && services.showPrompt) services.showPrompt(0);
}

UpdateTargetResult runTargetSteps(Programmer& p, const UpdateTargetServices& services, const TargetSteps& steps) {
  // A second call returns here, before beginTargetOperation, so it cannot clear the flag of the
  // operation still running.
  if (p.operationBusy) {
    UpdateTargetResult busy{TargetStep::Busy};
    busy.outcome = Outcome::Busy;
    return busy;
  }
  beginTargetOperation(p);
  ProgrammerSink sink(p);
  const OperationPorts ports =
      programmerPorts(p, services.driver, services.clock, &sink, services.cancel, services.updateRunning);
  const UpdateTargetResult result = runUpdateTarget(targetJobOf(p, steps), ports);
  endTargetOperation(p, result, services);
  return result;
}

UpdateTargetResult updateTarget(Programmer& p, const UpdateTargetServices& services) {
  return runTargetSteps(p, services, TargetSteps{});
}

void installUpdateTarget(Programmer& programmer, UpdateTargetServices services) {
  programmer.buttonHandlers[kIdUpdateTarget] = [&programmer, services] { updateTarget(programmer, services); };
}

}  // namespace tolvar::programmer
