/*
 * Draws an operation's events as steps, progress and count-downs on the error stream, or as JSON
 * events. A wait on a terminal starts a ticker thread that redraws the line; onEvent joins that
 * thread before it handles the next event, so the two do not draw at the same time. open_
 * remembers a line without its newline, which finish supplies.
 */
#include "cli/event_renderer.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cli/report.h"
#include "programmer/ui/programmer_sink.h"

namespace tolvar::cli {

using programmer::EventKind;

namespace {
// These steps are expected to send their own progress, so started prints no " ..." for them and
// onEvent adds no closing total/total event under --json.
bool isBlockStep(const std::string& step) { return step == "program" || step == "options" || step == "download"; }
}  // namespace

// Destroying a std::thread that is still joinable ends the program, so the ticker is joined first.
TerminalRenderer::~TerminalRenderer() { stopCountDown(); }

void TerminalRenderer::onEvent(const programmer::OperationEvent& e) {
  stopCountDown();
  switch (e.kind) {
    case EventKind::Started:
      if (!e.step.empty()) started(e.step, e.total);
      return;
    case EventKind::Progress:
      progress(e.step, e.done, e.total);
      return;
    case EventKind::Waiting:
      waiting(e.text, e.waitMs);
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
  // No percentage equals -1, so a step's first progress event is shown even at 0 %.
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
  // A total of 0 counts as complete, which also avoids the division. With 32768 bytes, 16384 gives
  // 50 %, and further events are dropped until 16712 bytes reach 51 %.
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

void TerminalRenderer::waiting(const std::string& what, uint32_t ms) {
  // The firmware check's short wait and the pause before a message say
  // nothing on a terminal.
  if (!what.empty() && Report::get().json()) {
    // Short waits are reported here too, rounded up: 200 ms gives 1 second.
    Report::get().event({{"event", "waiting"}, {"text", what}, {"seconds", (ms + 999) / 1000}});
    return;
  }
  if (what.empty() || quiet_ || ms < 1000) return;
  finish();
  const uint32_t seconds = (ms + 999) / 1000;
  if (!terminal_) {
    err_ << what << " (up to " << seconds << " s)\n" << std::flush;
    return;
  }
  waitText_ = what;
  waitUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  open_ = true;
  drawCountDown();
  // Still true after an earlier count-down; without the reset the new ticker would end at once. It
  // is set before the thread starts, as are the text and the end time the thread reads.
  stopTicker_ = false;
  ticker_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopTicker_; })) drawCountDown();
  });
}

void TerminalRenderer::drawCountDown() {
  using namespace std::chrono;
  // Rounds up, so 56.4 s left shows as 57; an overdue wait stays at 0.
  const auto left = duration_cast<seconds>(waitUntil_ - steady_clock::now() + milliseconds(999)).count();
  err_ << "\r" << waitText_ << ": " << std::max<long long>(left, 0) << " s " << std::flush;
}

void TerminalRenderer::stopCountDown() {
  if (!ticker_.joinable()) return;
  {
    // Setting the flag under the mutex keeps the ticker from missing the wake between its test and
    // its sleep. The lock must be released before the join, because the ticker needs it to return
    // from its wait.
    std::lock_guard<std::mutex> lock(mutex_);
    stopTicker_ = true;
  }
  wake_.notify_all();
  ticker_.join();
}

void TerminalRenderer::finish() {
  stopCountDown();
  if (open_) err_ << "\n" << std::flush;
  open_ = false;
}

void printFirmwarePrompt(const std::string& title, const std::string& message, const std::string& answerNote,
                         std::ostream& err) {
  err << title << ": " << message << "\n" << answerNote << "\n";
}

}  // namespace tolvar::cli
