/*
 * Turns the events of a running operation into what the main window shows. Texts go into the path
 * pane and on to the view if there is one, block steps also drive the progress bar, and a finished
 * or failed step ends in a message box.
 */
#include "programmer/ui/programmer_sink.h"

#include <algorithm>

#include "programmer/link/target_operation.h"

namespace tolvar::programmer {

namespace {
bool isBlockStep(const std::string& step) { return step == "program" || step == "options" || step == "download"; }
}  // namespace

void showEventMessage(Ui& ui, const OperationEvent& e) {
  // An event without text returns before the beep too, so it is entirely silent.
  if (e.text.empty()) return;
  if (e.beep) ui.beep(Sound::Question);
  MessageBox box;
  box.text = e.text;
  box.caption = e.caption;
  box.icon = e.message == MessageKind::Pass ? Icon::Information
             : e.message == MessageKind::AdapterError ? Icon::None
                                                      : Icon::Error;
  box.owned = e.owned;
  ui.messageBox(box);
}

void ProgrammerSink::showPath(const std::string& text) {
  p_.panes[kIdPanePath] = text;
  if (p_.view) p_.view->refresh();
}

void ProgrammerSink::onEvent(const OperationEvent& e) {
  switch (e.kind) {
    case EventKind::Waiting:
      showPath(e.text);
      return;
    case EventKind::Started:
      // Empties the pane so that an earlier waiting text does not remain where the bar is drawn.
      if (e.step.empty() || isBlockStep(e.step)) showPath("");
      return;
    case EventKind::Progress:
      // A total of 0 would divide by zero. 50 of 200 gives 25, and a count beyond the total stays
      // at 100.
      if (p_.view && e.total > 0 && isBlockStep(e.step))
        p_.view->drawProgress(int(std::min<uint64_t>(e.done * 100 / e.total, 100)));
      return;
    case EventKind::Finished:
    case EventKind::Failed:
      if (e.step == "firmware") showPath("");
      if (isBlockStep(e.step) && p_.view) {
        // A negative percentage removes the bar, and the repaint takes effect before the modal box
        // opens.
        p_.view->drawProgress(-1);
        p_.view->repaint();
      }
      showEventMessage(p_.ui, e);
      return;
  }
}

OperationPorts programmerPorts(Programmer& p, AdapterDriver* driver, Clock* clock, EventSink* sink,
                               const CancelToken* cancel, std::function<bool()> keepConnection) {
  OperationPorts ports;
  ports.driver = driver;
  ports.clock = clock;
  ports.sink = sink;
  ports.cancel = cancel;
  // Looks the text up at each call and holds p by reference, so the Programmer must outlive the
  // ports.
  ports.text = [&p](int id) { return p.text(uint16_t(id)); };
  ports.keepConnection = std::move(keepConnection);
  return ports;
}

TargetJob targetJobOf(Programmer& p, const TargetSteps& steps) {
  TargetJob job;
  if (steps.optionBytes) p.readBackOptions();
  job.image = p.codeBytes();
  // Must precede the assignment of job.part, which takes over this size and the options read back
  // above.
  p.currentPart.codeSize = uint32_t(job.image.size());
  job.part = p.currentPart;
  job.steps = steps;
  return job;
}

}  // namespace tolvar::programmer
