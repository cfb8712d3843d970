// The window model as a sink of operation events: waiting texts and the
// code file's path in pane 1046, the progress bar drawn there, and each
// message in a box through the window's Ui. The Qt window hands the events
// of an operation that runs on a worker thread to this sink on its own
// thread; headless front ends of the window model use it directly.
#pragma once
#include "programmer/link/operation.h"
#include "platform/clock.h"
#include "programmer/link/adapter_driver.h"
#include "programmer/shell/programmer.h"

namespace tolvar::programmer {

class ProgrammerSink : public EventSink {
 public:
  explicit ProgrammerSink(Programmer& programmer) : p_(programmer) {}
  void onEvent(const OperationEvent& event) override;

 private:
  void showPath(const std::string& text);
  Programmer& p_;
};

// The message of an event in a box: caption, icon by kind, owner, and the
// question sound before it when the event asks for it. Nothing without text.
void showEventMessage(Ui& ui, const OperationEvent& event);

// What an operation of the window model runs with: the texts of its
// current language, and the connection kept while a firmware update owns it.
struct OperationPorts;
OperationPorts programmerPorts(Programmer& programmer, AdapterDriver* driver, Clock* clock, EventSink* sink,
                               const CancelToken* cancel, std::function<bool()> keepConnection);

// The plain inputs of a target operation from the window model: the part
// (with the option bytes of the option boxes), the code in the hex view.
struct TargetJob;
struct TargetSteps;
TargetJob targetJobOf(Programmer& programmer, const TargetSteps& steps);

}  // namespace tolvar::programmer
