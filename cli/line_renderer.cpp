/*
 * Keeps the state of all positions of a line and shows it in one of three forms: a board redrawn
 * in place, plain prefixed lines, or JSON events. The operation's events arrive through event,
 * while roundStarted, waiting and result mark the course of a round; finish closes the display and
 * yields the exit status. These five lock mutex_, since calls may come from different threads, and
 * the private helpers say and redraw rely on that lock being held. summary takes no lock itself,
 * because finish calls it with the mutex already locked.
 */
#include "cli/line_renderer.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/report.h"
#include "platform/ui.h"

namespace tolvar::cli {

using programmer::EventKind;

namespace {

// How often a terminal's board is redrawn for progress alone.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Pass alone is information; other kinds count as errors, also None, though event filters that one
// out before.
const char* levelOf(programmer::MessageKind kind) {
  switch (kind) {
    case programmer::MessageKind::Pass: return "information";
    default: return "error";
  }
}

// A message as one line: its line breaks become spaces.
std::string oneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

LineBoard::LineBoard(std::vector<AdapterEntry> adapters, std::vector<std::string> names, std::ostream& out,
                     std::ostream& err, Style style)
    : out_(out), err_(err), style_(style) {
  // Entry i of names and of adapters belong together, so adapters must be at least as long as
  // names. The index becomes the position number used by the other methods; lines_ does not change
  // size afterwards.
  for (size_t i = 0; i < names.size(); ++i) {
    Line line;
    line.name = names[i];
    line.adapter = adapters[i];
    line.state = "waiting";
    lines_.push_back(std::move(line));
  }
}

std::vector<std::pair<std::string, std::string>> LineBoard::adapterFacts(const AdapterEntry& a) {
  return {{"identity", a.identity},
          {"serial", a.device.serialNumber},
          {"firmware", a.firmware},
          {"location", a.device.location.empty() ? a.device.path : a.device.location}};
}

void LineBoard::event(size_t position, const programmer::OperationEvent& e) {
  std::lock_guard<std::mutex> lock(mutex_);
  Line& line = lines_[position];
  if (style_.json) {
    nlohmann::ordered_json j;
    switch (e.kind) {
      case EventKind::Started:
      case EventKind::Progress:
      case EventKind::Finished:
        // Leaving the switch here keeps j null, so no progress event goes out, but a message in e
        // is still reported below.
        if (e.step.empty() || e.step == "firmware") break;
        // A block's progress has reached its end already.
        if (e.kind == EventKind::Finished && (e.step == "program" || e.step == "options" || e.step == "download"))
          break;
        // done is derived from the kind: with a total of 4096, Started gives 0 and Finished gives
        // 4096, whatever e.done holds.
        j = {{"event", "progress"}, {"position", line.name}, {"step", e.step},
             {"done", e.kind == EventKind::Finished ? e.total : e.kind == EventKind::Started ? 0 : e.done},
             {"total", e.total}};
        break;
      default:
        break;
    }
    if (!j.is_null()) Report::get().event(j);
    if (!e.text.empty() && e.message != programmer::MessageKind::None && e.kind != EventKind::Waiting)
      Report::get().event({{"event", "message"}, {"position", line.name}, {"level", levelOf(e.message)},
                           {"caption", e.caption}, {"text", e.text}});
    return;
  }
  switch (e.kind) {
    case EventKind::Started:
      if (e.step.empty() || e.step == "firmware") return;
      line.step = e.step;
      line.done = 0;
      line.total = e.total;
      if (!style_.terminal && !style_.quiet) {
        const std::string size = e.step == "erase" || e.total == 0 ? "" : " " + std::to_string(e.total) + " bytes";
        err_ << line.name << ": " << e.step << size << "\n";
      }
      // A new step is drawn at once; the progress after it is held to the redraw interval.
      redraw(true);
      return;
    case EventKind::Progress:
      line.step = e.step;
      line.done = e.done;
      line.total = e.total;
      redraw(false);
      return;
    case EventKind::Waiting:
      return;
    case EventKind::Finished:
    case EventKind::Failed:
      if (!e.step.empty() && e.step != "firmware") {
        // A failed step keeps its last progress, so the board shows how far it got.
        line.done = e.kind == EventKind::Finished ? e.total : line.done;
        redraw(false);
      }
      // The closing "ok" note is the position's outcome line; errors are
      // told as they come, and the outcome line repeats the gist.
      if (!e.text.empty() && e.message != programmer::MessageKind::None && e.message != programmer::MessageKind::Pass)
        say(position, (e.caption.empty() ? "" : e.caption + ": ") + oneLine(e.text), true);
      return;
  }
}

void LineBoard::say(size_t position, const std::string& text, bool error) {
  if (style_.terminal) return;  // the board's line and the outcome tell it
  if (style_.quiet && !error) return;
  (error ? err_ : out_) << lines_[position].name << ": " << text << "\n";
}

void LineBoard::roundStarted(size_t position, uint64_t round) {
  std::lock_guard<std::mutex> lock(mutex_);
  Line& line = lines_[position];
  line.round = round;
  // lineText prefers the step to the state, so the step must be emptied for "running" to show.
  line.step.clear();
  line.done = line.total = 0;
  line.state = "running";
  if (style_.json) return;
  if (round > 1 && !style_.terminal && !style_.quiet) err_ << line.name << ": round " << round << "\n";
  redraw(true);
}

void LineBoard::waiting(size_t position, const std::string& what) {
  std::lock_guard<std::mutex> lock(mutex_);
  Line& line = lines_[position];
  line.state = what;
  line.step.clear();
  if (style_.json) {
    Report::get().event({{"event", "waiting"}, {"position", line.name}, {"text", what}});
    return;
  }
  if (!style_.terminal && !style_.quiet) err_ << line.name << ": " << what << "\n";
  redraw(true);
}

void LineBoard::result(size_t position, uint64_t round, const PositionResult& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  Line& line = lines_[position];
  if (r.passed()) {
    ++line.passed;
    ++passed_;
    line.state = "passed";
  } else {
    ++line.failed;
    ++failed_;
    // Only the latest failure is kept as text, while worst gathers the most serious status over
    // all rounds; a later pass resets neither.
    line.lastFailure = r.detail;
    line.worst = moreSerious(line.worst, r.exitStatus);
    line.state = "failed: " + r.detail;
  }
  line.step.clear();
  if (style_.json) {
    nlohmann::ordered_json j{{"event", "position"}, {"position", line.name}, {"round", round}, {"ok", r.passed()},
                             {"exit", r.exitStatus}, {"outcome", r.outcome}};
    if (!r.detail.empty()) j["text"] = r.detail;
    if (r.mismatch) j["mismatch"] = {{"address", *r.mismatch}};
    nlohmann::ordered_json adapter = nlohmann::ordered_json::object();
    for (const auto& [k, v] : adapterFacts(line.adapter)) adapter[k] = v;
    j["adapter"] = adapter;
    j["passed"] = line.passed;
    j["failed"] = line.failed;
    Report::get().event(j);
    return;
  }
  // Without repeat this is skipped, as finish tells the single outcome.
  if (!style_.terminal && !style_.quiet && style_.repeat)
    out_ << line.name << ": round " << round << " " << (r.passed() ? "passed" : "failed: " + r.detail) << "\n";
  redraw(true);
}

std::string LineBoard::lineText(const Line& line) const {
  std::string text = line.name;
  // Pads the name to 12 columns, or to its length plus two when that is more: "SN0004" gets 12, a
  // name of 11 characters 13.
  text.resize(std::max<size_t>(text.size() + 2, 12), ' ');
  if (line.round > 1 || line.passed + line.failed > 1) text += "round " + std::to_string(line.round) + "  ";
  if (!line.step.empty()) {
    text += line.step;
    if (line.step != "erase") text += " " + std::to_string(line.done) + "/" + std::to_string(line.total);
  } else {
    text += line.state;
  }
  if (line.round > 1 || line.passed + line.failed > 1)
    text += "  (" + std::to_string(line.passed) + " passed, " + std::to_string(line.failed) + " failed)";
  return text;
}

void LineBoard::redraw(bool force) {
  if (!style_.terminal || style_.quiet || style_.json) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  std::string text;
  // After the first drawing the cursor stands below the board, so it goes up by one row per
  // position and each row is cleared and rewritten. Other output to the terminal in between would
  // shift the rows; say writes nothing in that mode.
  if (drawn_) text += "\x1b[" + std::to_string(lines_.size()) + "A";
  for (const Line& line : lines_) text += "\r\x1b[K" + lineText(line) + "\n";
  err_ << text << std::flush;
  drawn_ = true;
}

std::string LineBoard::summary() const {
  std::string text = std::to_string(passed_) + " passed";
  if (failed_ == 0) return text;
  text += ", " + std::to_string(failed_) + " failed:";
  bool first = true;
  for (const Line& line : lines_) {
    // Positions with no failure are left out; the first one listed follows a space and the rest a
    // comma.
    if (line.failed == 0) continue;
    text += std::string(first ? " " : ", ") + "position " + line.name + " " + line.lastFailure;
    first = false;
  }
  return text;
}

int LineBoard::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  int status = 0;
  // Folds the worst status of each position into one, starting from 0.
  for (const Line& line : lines_) status = moreSerious(status, line.worst);
  if (style_.json) {
    Report::get().fact("positions", uint64_t(lines_.size()));
    Report::get().fact("passed", passed_);
    Report::get().fact("failed", failed_);
    Report::get().fact("summary", summary());
    return status;
  }
  if (style_.terminal && drawn_ && !style_.quiet) {
    // The board gives way to the outcome lines.
    err_ << "\x1b[" << lines_.size() << "A\x1b[J" << std::flush;
  }
  if (!style_.quiet) {
    for (const Line& line : lines_) {
      std::string text = line.name;
      text.resize(std::max<size_t>(text.size() + 2, 12), ' ');
      // More than one round gives counts with the last failure; a single round gives just its
      // outcome, and none at all "not run".
      if (line.passed + line.failed > 1)
        text += std::to_string(line.passed + line.failed) + " rounds: " + std::to_string(line.passed) + " passed, " +
                std::to_string(line.failed) + " failed" + (line.failed ? " (last: " + line.lastFailure + ")" : "");
      else if (line.failed)
        text += "failed: " + line.lastFailure;
      else if (line.passed)
        text += "passed";
      else
        text += "not run";
      out_ << text << "\n";
    }
  }
  // With failures the summary goes to err_ even when quiet; a full pass is told on out_ and only
  // when not quiet.
  if (failed_ > 0) err_ << summary() << "\n";
  else if (!style_.quiet) out_ << summary() << "\n";
  return status;
}

}  // namespace tolvar::cli
