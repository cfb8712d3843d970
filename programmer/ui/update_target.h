// Update Target (button 1016) on the window model: the operation of
// target_operation.h with its inputs taken from the main window's state, its
// events shown in the window's panes and boxes, and the firmware prompt
// offered when the adapter runs other firmware.
#pragma once
#include <functional>

#include "platform/clock.h"
#include "programmer/link/adapter_driver.h"
#include "programmer/link/target_operation.h"
#include "programmer/shell/programmer.h"

namespace tolvar::programmer {

// What Update Target needs besides the main window's state.
struct UpdateTargetServices {
  AdapterDriver* driver = nullptr;
  Clock* clock = nullptr;
  // Shows the firmware prompt (mode 0) when the adapter runs other firmware.
  std::function<void(int mode)> showPrompt;
  // True while a firmware update worker runs: the adapter connection is then
  // the worker's, and the operation leaves it open when it ends.
  std::function<bool()> updateRunning;
  // Cancels the operation (the window closes).
  const CancelToken* cancel = nullptr;
};

// The window model around an operation: busy while it runs; at its end the
// code file's path shows again, Update Programmer is disabled for an adapter
// without off-line jobs, and a firmware mismatch offers the prompt.
void beginTargetOperation(Programmer& programmer);
void endTargetOperation(Programmer& programmer, const UpdateTargetResult& result, const UpdateTargetServices& services);

// The click handler of 1016. Passed only when "Update Target ok !" was shown.
UpdateTargetResult updateTarget(Programmer& programmer, const UpdateTargetServices& services);
// The same operation with only some of its steps.
UpdateTargetResult runTargetSteps(Programmer& programmer, const UpdateTargetServices& services,
                                  const TargetSteps& steps);

// Puts Update Target into the main window's handler map for 1016. What the
// services point to must outlive the programmer's use of the handler.
void installUpdateTarget(Programmer& programmer, UpdateTargetServices services);

}  // namespace tolvar::programmer
