/*
 * Runs the shared Update Target sequence for a terminal command and turns its outcome into
 * messages and an exit status. The constructor wires the programmer core to a console ui and view.
 * run() opens the adapter, lends the sequence its driver, clock, event sink and texts, then
 * explains on the error stream where it stopped.
 */
#include "cli/target_operation.h"

#include <algorithm>

#include "cli/adapter_outcome.h"
#include "cli/event_renderer.h"
#include "platform/terminal.h"
#include "programmer/link/firmware_prompt.h"
#include "programmer/ui/programmer_sink.h"
#include "cli/report.h"
#include "platform/clock.h"

namespace tolvar::cli {

TargetRunner::TargetRunner(std::ostream& out, std::ostream& err, const OutputOptions& output, bool yes,
                           std::string name)
    : name_(std::move(name)),
      err_(err),
      ui_(out, err, AnswerPolicy::Prompts, yes, output.quiet),
      view_(err, standardErrorIsTerminal(), output.quiet),
      p_(ui_, readOnlySettings(), buffer_),
      terminal_(standardErrorIsTerminal()),
      quiet_(output.quiet) {
  // The core holds a plain pointer here; view_ is declared before p_ and so is destroyed after it.
  p_.view = &view_;
}

void TargetRunner::passed(const std::string& text) { p_.ui.show(text, p_.text(programmer::kTextUtPass), Icon::Information); }

int TargetRunner::run(const SessionOptions& options, const programmer::TargetSteps& steps,
                      std::span<const uint8_t> image) {
  AdapterSession session;
  // A failed open returns before result_ is assigned, so result() then still tells the previous
  // run's end.
  if (int status = session.open(options, p_, p_.currentPart.partIndex, name_, err_); status != 0) return status;

  TerminalRenderer renderer(ui_, err_, terminal_, quiet_);
  programmer::OperationPorts ports;
  ports.driver = &session.driver;
  ports.clock = &systemClock();
  ports.sink = &renderer;
  ports.text = [this](int id) { return p_.text(id); };
  result_ = programmer::runUpdateTarget(programmer::targetJobOf(p_, steps), ports);
  // The renderer finishes before the messages below go to the same stream.
  renderer.finish();
  using programmer::Outcome;
  switch (result_.outcome) {
    case Outcome::Passed:
    case Outcome::NoAdapter:
    case Outcome::Busy:
    case Outcome::Cancelled:
      break;
    case Outcome::VerifyMismatch:
      reportMismatch(image, result_.read, name_, err_);
      break;
    case Outcome::FirmwareMismatch:
      // A remedy for the adapter's state, when one is printed, replaces the firmware prompt.
      if (printAdapterStateRemedy(result_.adapter, name_, err_)) break;
      printFirmwarePrompt(p_.text(programmer::kTextPromptTitle), p_.text(programmer::kTextPromptMessage),
                          kFirmwareDeclinedNote, err_);
      break;
    case Outcome::FirmwareUnchecked:
      err_ << name_ << ": the adapter did not answer the firmware check\n";
      break;
    default:
      // Where it stopped and what the adapter said, also where no message did.
      err_ << name_ << ": " << (steps.resultMessage ? "Update Target stopped: " : "stopped: ")
           << adapterAnswerText(result_.command, result_.status, result_.error) << "\n";
      break;
  }
  return result_.exitStatus();
}

}  // namespace tolvar::cli
