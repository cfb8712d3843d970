#include "cli/event_renderer.h"

#include <algorithm>

#include "cli/report.h"
#include "programmer/link/programmer_sink.h"

namespace tolvar::cli {

using programmer::EventKind;

namespace {
bool isBlockStep(const std::string& step) { return step == "program" || step == "options" || step == "download"; }
}  // namespace

void TerminalRenderer::onEvent(const programmer::OperationEvent& e) {
  switch (e.kind) {
    case EventKind::Started:
      if (!e.step.empty()) started(e.step, e.total);
      return;
    case EventKind::Progress:
      progress(e.step, e.done, e.total);
      return;
    case EventKind::Waiting:
      return;
    case EventKind::Finished:
    case EventKind::Failed:
      if (!e.step.empty() && e.step != "firmware") {
        if (e.kind == EventKind::Finished && !isBlockStep(e.step) && Report::get().json())
          Report::get().progress(e.step, e.total, e.total);
        finish();
      }
      programmer::showEventMessage(ui_, e);
      return;
  }
}

void TerminalRenderer::started(const std::string& step, uint64_t total) {
  finish();
  lastPercent_ = -1;
  if (Report::get().json()) {
    Report::get().progress(step, 0, total);
    return;
  }
  if (quiet_) return;
  // The erase has no size worth naming.
  err_ << step;
  if (step != "erase") err_ << " " << total << " bytes";
  if (terminal_) {
    err_ << (isBlockStep(step) ? "" : " ...") << std::flush;
    open_ = true;
  } else {
    err_ << "\n";
  }
}

void TerminalRenderer::progress(const std::string& step, uint64_t done, uint64_t total) {
  const int percent = total == 0 ? 100 : int(std::min<uint64_t>(done * 100 / total, 100));
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  if (Report::get().json()) {
    Report::get().progress(step, done, total);
    return;
  }
  if (quiet_ || !terminal_) return;
  err_ << "\r" << step << " " << done << "/" << total << std::flush;
  open_ = true;
}

void TerminalRenderer::finish() {
  if (open_) err_ << "\n" << std::flush;
  open_ = false;
}

void printFirmwarePrompt(const std::string& title, const std::string& message, const std::string& answerNote,
                         std::ostream& err) {
  err << title << ": " << message << "\n" << answerNote << "\n";
}

}  // namespace tolvar::cli
