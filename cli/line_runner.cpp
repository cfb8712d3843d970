/*
 * Runs one operation on several adapters in parallel, one thread per position. runLine chooses the
 * positions, gives each a library instance of its own and starts the threads; each thread opens
 * its session, calls the job's work once per round and hands the result to the board and the log.
 * targetLineJob builds such a job from Update Target's steps, and positionResultOf turns an
 * operation's outcome into the exit status and text that the board shows. The threads share the
 * job, the board, the log, the Enter counter and the lock around opening an adapter; everything
 * else belongs to one position.
 */
#include "cli/line_runner.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/adapter_outcome.h"
#include "cli/adapter_session.h"
#include "cli/exit_causes.h"
#include "cli/line_renderer.h"
#include "cli/report.h"
#include "platform/adapter_environment.h"
#include "platform/append_file.h"
#include "platform/errors.h"
#include "platform/helper_process.h"
#include "platform/hid_backend.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/terminal.h"
#include "programmer/link/adapter_session.h"
#include "programmer/ui/programmer_sink.h"
#include "programmer/shell/startup.h"

namespace tolvar::cli {

using programmer::Outcome;

// ---- outcomes

int moreSerious(int a, int b) {
  // Most serious first.
  constexpr int kOrder[] = {kExitVerifyMismatch, kExitTargetError, kExitFirmwareMismatch, kExitNoAdapter,
                            kExitFailed, kExitBadInput};
  // The list decides, not the number: kExitFailed (1) against kExitBadInput (2) gives 1, where a
  // plain maximum would give 2. A status outside the list, kExitOk among them, loses to any listed
  // one, and std::max settles only a pair in which neither is listed.
  for (int status : kOrder)
    if (a == status || b == status) return status;
  return std::max(a, b);
}

// Fills in the result by outcome: exit status and outcome name are set for every case, detail for
// every case but Passed, and mismatch only for VerifyMismatch. Callers that have nothing to
// compare leave image and read empty.
PositionResult positionResultOf(Outcome outcome, const std::string& message, uint8_t command,
                                std::optional<uint16_t> status, uint32_t error, std::span<const uint8_t> image,
                                std::span<const uint8_t> read) {
  PositionResult r;
  r.exitStatus = programmer::exitStatusOf(outcome);
  r.outcome = programmer::outcomeName(outcome);
  std::string said = message;
  // The detail is shown as part of one line per position, so a message of several lines is joined
  // with spaces.
  std::replace(said.begin(), said.end(), '\n', ' ');
  switch (outcome) {
    case Outcome::Passed:
      return r;
    case Outcome::VerifyMismatch: {
      // Comparing only up to the shorter span keeps both indexes in range. Image 12 34 56 against
      // read 12 34 FF stops at 2 and gives "verify mismatch at 0x00000002"; when the common part
      // is equal, the address is the end of the shorter span.
      const size_t n = std::min(image.size(), read.size());
      size_t at = 0;
      while (at < n && image[at] == read[at]) ++at;
      r.mismatch = uint32_t(at);
      r.detail = format("verify mismatch at 0x%08X", unsigned(at));
      return r;
    }
    case Outcome::FirmwareMismatch:
      r.detail = "firmware mismatch: the adapter's firmware is not the driver library's (tolvar firmware --update)";
      return r;
    case Outcome::FirmwareUnchecked:
      r.detail = "the adapter did not answer the firmware check";
      return r;
    case Outcome::AdapterError:
      // The operation's message comes first and the adapter's answer follows in brackets; without
      // a message the answer stands alone.
      r.detail = adapterAnswerText(command, status, error);
      if (!said.empty()) r.detail = said + " (" + r.detail + ")";
      return r;
    default:
      // Without a message the outcome's name serves as the text, so that the position still says
      // why it failed.
      r.detail = said.empty() ? r.outcome : said;
      return r;
  }
}

// The mutex is held by a shared_ptr so that every copy of the returned function locks the same
// one. A second call of lineTexts makes a separate mutex, so positions that run together must use
// copies of one lookup. The programmer is captured by reference and has to outlive them all.
programmer::TextLookup lineTexts(programmer::Programmer& p) {
  auto textMutex = std::make_shared<std::mutex>();
  return [&p, textMutex](int id) {
    std::lock_guard<std::mutex> lock(*textMutex);
    return p.text(uint16_t(id));
  };
}

programmer::OperationPorts operationPorts(const PositionPorts& ports, const programmer::TextLookup& text) {
  programmer::OperationPorts op;
  op.driver = ports.driver;
  op.clock = ports.clock;
  op.sink = ports.sink;
  op.cancel = ports.cancel;
  op.text = text;
  return op;
}

// Turns every writing and checking step off and leaves the read of length bytes, so that the
// target is looked at without being changed.
programmer::TargetSteps readOnlySteps(uint32_t length) {
  programmer::TargetSteps steps;
  steps.erase = steps.program = steps.verify = steps.optionBytes = false;
  steps.resultMessage = false;
  steps.readLength = length;
  return steps;
}

// Only erase and program are cleared; verify and optionBytes keep the defaults of TargetSteps,
// which is how the code is still compared and the option bytes are still written.
programmer::TargetSteps unchangedSteps() {
  programmer::TargetSteps steps;
  steps.erase = steps.program = false;
  return steps;
}

// Prepares up front the jobs a round may need: the full one, the read, the one for an unchanged
// target, and the check. They are const and shared by pointer, so the threads of all positions use
// them at once without a lock. The programmer must outlive the returned line, because the text
// lookup inside it refers to it.
LineJob targetLineJob(const std::string& name, programmer::Programmer& p, const programmer::TargetSteps& steps,
                      std::vector<uint8_t> image, TargetJudge judge, bool skipUnchanged) {
  // The lambdas below are copied into std::function objects, and those copies share this one job
  // instead of each carrying its own.
  auto job = std::make_shared<const programmer::TargetJob>(programmer::targetJobOf(p, steps));
  auto readJob = std::make_shared<const programmer::TargetJob>(
      programmer::targetJobOf(p, readOnlySteps(uint32_t(image.size()))));
  auto unchangedJob = std::make_shared<const programmer::TargetJob>(programmer::targetJobOf(p, unchangedSteps()));
  auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(image));
  auto run = [text = lineTexts(p)](const programmer::TargetJob& j, const PositionPorts& ports) {
    return programmer::runUpdateTarget(j, operationPorts(ports, text));
  };
  // A target answers when the link starts and the part checks out.
  programmer::TargetJob check = programmer::targetJobOf(p, programmer::TargetSteps{});
  // With every step off, what remains is starting the link and checking the part. This job is run
  // over and over while the line waits for a new target, so it must not alter the one that is
  // connected.
  check.steps.erase = check.steps.program = check.steps.verify = check.steps.optionBytes = false;
  check.steps.resultMessage = false;
  check.image.clear();
  auto checkJob = std::make_shared<const programmer::TargetJob>(std::move(check));

  LineJob line;
  line.name = name;
  line.work = [job, readJob, unchangedJob, skipUnchanged, shared, run, judge](const PositionPorts& ports) {
    // A plain pointer is enough here: the lambda holds the shared_ptr of both candidates, so
    // whichever is chosen lives through the call.
    const programmer::TargetJob* chosen = job.get();
    // An empty image is excluded because there would be nothing to compare the target's contents
    // with.
    if (skipUnchanged && !shared->empty()) {
      const programmer::UpdateTargetResult held = run(*readJob, ports);
      // A target that cannot be read ends the round here, before the full job could erase
      // anything.
      if (!held.passed()) return positionResultOf(held.outcome, held.message, held.command, held.status, held.error);
      // Vector equality needs the same length and the same bytes. One differing byte, or a short
      // read, leaves the full job chosen.
      if (held.read == *shared) chosen = unchangedJob.get();
    }
    const programmer::UpdateTargetResult r = run(*chosen, ports);
    // The judge sees only operations that passed; a failure keeps its own outcome and cannot be
    // turned into a pass by it.
    if (r.passed() && judge) return judge(r);
    return positionResultOf(r.outcome, r.message, r.command, r.status, r.error, *shared, r.read);
  };
  // Used between the rounds of a repeating line; it passes only when a target answers, and its
  // failure there means "no target", not a failed round.
  line.targetCheck = [checkJob, run](const PositionPorts& ports) {
    const programmer::UpdateTargetResult r = run(*checkJob, ports);
    return positionResultOf(r.outcome, r.message, r.command, r.status, r.error);
  };
  return line;
}

// ---- positions

namespace {

// One adapter of the line with what it runs on: its own instance of the
// driver library and its own session.
struct Position {
  std::string name;
  AdapterEntry adapter;
  AdapterSelector selector;
  std::string probe;    // --probe's text while no adapter matches it (--wait), else ""
  std::string problem;  // why it cannot run ("" when it can)
  bool busy = false;    // another program holds its adapter
  int problemStatus = 0;
  // Declared before the session on purpose: members are destroyed in reverse order, so the session
  // goes while the code of its library is still loaded.
  std::unique_ptr<Module> library;
  std::unique_ptr<programmer::AdapterSession> session;
  programmer::AdapterEntryPoints entry;  // the library's own
  programmer::AdapterDriver driver;      // the same, connecting to this position's adapter
};

// How often --wait looks for an adapter again.
constexpr uint32_t kWaitPollMs = 200;

// The driver library learns which adapter to open from the environment,
// which all threads share: the choice is published and the adapter opened
// under this lock, each time by the position that connects.
std::mutex& choiceMutex() {
  // A function-local static is initialised once, on first use, even when several threads arrive
  // together.
  static std::mutex m;
  return m;
}
// The connect entry point takes only ids and a mode, with no room for a context, so the calling
// thread tells which position is meant. runLine sets it at the start of each position's thread.
thread_local Position* t_position = nullptr;

// Stands in for the library's own connect in each position's driver. The lock covers publishing
// the choice and connecting as one step; released in between, another position could publish its
// adapter and this one would open the wrong device.
int connectOwnAdapter(int vendorId, int productId, int mode) {
  std::lock_guard<std::mutex> lock(choiceMutex());
  // A thread that belongs to no position has no adapter to choose, so it gets an error code in
  // place of a connection.
  if (!t_position) return int(kErrorInvalidHandle);
  publishAdapterChoice(t_position->selector);
  return t_position->entry.connect(vendorId, productId, mode);
}

// The serial number comes first, then the location, then the path. A node under /dev/ is cut to
// its last part, "/dev/hidraw3" to "hidraw3"; any other location is kept whole.
std::string positionName(const AdapterEntry& a) {
  if (!a.device.serialNumber.empty()) return a.device.serialNumber;
  const std::string where = a.device.location.empty() ? a.device.path : a.device.location;
  const size_t slash = where.rfind('/');
  return where.rfind("/dev/", 0) == 0 && slash != std::string::npos ? where.substr(slash + 1) : where;
}

// Follows the same preference as positionName, so the adapter that is opened is the one the name
// stands for. The location is passed on uncut, since the shortened name is only for display.
AdapterSelector selectorOf(const AdapterEntry& a) {
  if (!a.device.serialNumber.empty()) return AdapterSelector::serial(a.device.serialNumber);
  return AdapterSelector::parse(a.device.location.empty() ? a.device.path : a.device.location);
}

// The positions the options name; an exit status when they cannot be
// chosen (an ambiguous or repeated --probe, no adapter at all).
int choosePositions(const SessionOptions& session, const std::string& name, std::ostream& err,
                    std::vector<std::unique_ptr<Position>>* positions, bool anyIdentity, bool query = true) {
  // With query false, as a dry run calls this, the waiting below is switched off as well.
  std::vector<AdapterEntry> adapters = findAdapters(hidBackendUnselected(), query);
  // --wait: a line of every adapter waits for the first to be connected.
  const bool wait = session.waitSeconds && query;
  // Only --all waits here, since without any adapter it has no positions to start. Probes that
  // match nothing become positions of their own and wait later, each on its thread.
  if (wait && session.all && adapters.empty()) {
    if (!Report::get().json()) err << name << ": waiting for an adapter to be connected ...\n";
    const uint64_t start = systemClock().tickMs();
    while (adapters.empty() && !interruptRequested() &&
           double(systemClock().tickMs() - start) < *session.waitSeconds * 1000) {
      systemClock().sleepMs(kWaitPollMs);
      adapters = findAdapters(hidBackendUnselected(), query);
    }
  }
  auto add = [&](const AdapterEntry& a) {
    auto p = std::make_unique<Position>();
    p->name = positionName(a);
    p->adapter = a;
    p->selector = selectorOf(a);
    positions->push_back(std::move(p));
  };
  if (session.all) {
    for (const AdapterEntry& a : adapters) {
      // Busy: with --wait, the position waits for it to be free.
      const bool usable = a.openError == 0 || (wait && a.openError == kErrorBusy);
      // An adapter that is not running its application is taken only when the job accepts any
      // identity. One that is left out is named on err and does not stop the others.
      if (usable && (anyIdentity || a.identity == "normal")) {
        add(a);
        continue;
      }
      err << name << ": " << positionName(a) << " is left out: "
          << (a.openError == kErrorBusy ? "busy: another program is using it"
              : a.openError != 0       ? "not usable: " + a.problem
                                       : "it runs its " + a.identity + " (tolvar firmware --update)")
          << "\n";
    }
    // Reached when there were no adapters or when every one was left out; a line without positions
    // would otherwise end as if it had passed.
    if (positions->empty()) {
      err << name << ": no usable adapter found (tolvar list shows them)\n";
      return kExitNoAdapter;
    }
    return kExitOk;
  }
  for (const std::string& probe : session.probes) {
    std::vector<std::string> matches;
    std::optional<AdapterEntry> a = matchProbe(probe, adapters, &matches);
    // An ambiguous probe refuses the whole line before anything runs, because guessing could write
    // to the wrong target. A probe without a match, below, costs only its own position.
    if (!a && matches.size() > 1) {
      err << name << ": " << ambiguousProbeText(probe, matches) << "\n";
      return kExitBadInput;
    }
    if (!a) {
      auto p = std::make_unique<Position>();
      p->name = probe;
      if (wait) {
        // A non-empty probe marks a position that has no adapter yet; openPositionWaiting looks it
        // up and clears the text once it matches.
        p->probe = probe;  // looked for again until it is connected
      } else {
        p->problem = "no adapter matches \"" + probe + "\" (tolvar list shows them)";
        p->problemStatus = kExitNoAdapter;
      }
      positions->push_back(std::move(p));
      continue;
    }
    // Two probes may reach one adapter in different ways, say by serial number and by node, so the
    // device path is compared and not the text. Positions without an adapter are skipped, having
    // no path to compare.
    for (const auto& p : *positions) {
      if (!p->problem.empty() || !p->probe.empty() || p->adapter.device.path != a->device.path) continue;
      err << name << ": --probe \"" << probe << "\" names " << p->name << " a second time\n";
      return kExitBadInput;
    }
    add(*a);
  }
  return kExitOk;
}

// A private instance of the driver library for each position: the library
// keeps its open adapter in its own data, so each position loads a copy of
// its file of its own.
class LibraryCopies {
 public:
  // The process id in the folder's name keeps two lines that run at the same time from overwriting
  // each other's copies.
  explicit LibraryCopies(std::filesystem::path original)
      : original_(std::move(original)),
        folder_(tempDir() / ("tolvar-line-" + std::to_string(processId()))) {}
  // The error_code overload does not report a failed removal by throwing, which in a destructor
  // would end the program.
  ~LibraryCopies() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  // Each copy keeps the original file name and lies in a folder numbered by position, for instance
  // 0 and 1 for two positions. Returns null and sets error when the copy or the load fails.
  std::unique_ptr<Module> load(size_t index, uint32_t* error) {
    std::error_code ec;
    const std::filesystem::path dir = folder_ / std::to_string(index);
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path copy = dir / original_.filename();
    // Overwriting matters when an earlier process with the same id left its folder behind. A
    // folder that could not be created shows up here too, as a copy that fails.
    std::filesystem::copy_file(original_, copy, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      *error = kErrorAccessDenied;
      return nullptr;
    }
    return Module::load(copy, error);
  }

 private:
  std::filesystem::path original_;
  std::filesystem::path folder_;
};

// Opens the position's session; the reason in problem when it does not.
void openPosition(Position& p, Module& library) {
  programmer::SessionRequest request;
  request.selector = p.selector;
  request.library = &library;
  programmer::SessionProblem problem;
  {
    // Opening a session goes through the same choice of adapter as connecting, so it takes the
    // same lock. The mutex is not recursive: connectOwnAdapter, which locks it itself, must not
    // run inside this block.
    std::lock_guard<std::mutex> lock(choiceMutex());
    p.session = programmer::AdapterSession::open(request, &problem);
  }
  using Kind = programmer::SessionProblem::Kind;
  p.busy = !p.session && problem.kind == Kind::Busy;
  if (!p.session) {
    p.problemStatus = problem.kind == Kind::EntryPoints ? int(kExitFailed) : int(kExitNoAdapter);
    p.problem = problem.kind == Kind::Busy && !problem.adapters.empty()
                    ? hidOpenErrorText(problem.adapters.front(), kErrorBusy)
                : problem.kind == Kind::EntryPoints ? utf8FromPath(library.path()) + " lacks entry points of the adapter driver"
                                                    : "the adapter is gone";
    return;
  }
  p.entry = p.session->driver.entryPoints();
  // The driver is rebuilt from the session's entry points with only connect replaced, so a later
  // connect on this position publishes its own adapter first. p.entry keeps the original connect,
  // which connectOwnAdapter calls; storing the replacement there would make it call itself and
  // block on its own lock.
  programmer::AdapterEntryPoints own = p.entry;
  own.connect = connectOwnAdapter;
  p.driver = programmer::AdapterDriver(own, p.session->driver.hidRecord(), p.session->driver.iceRecord());
}

// Opens the position's session; with --wait, an adapter not connected yet
// or held by another program is looked for again until the wait is over.
void openPositionWaiting(Position& p, const SessionOptions& session, LineBoard& board, size_t index) {
  // A loop with two stages: while probe has text, the adapter is searched for; after that, the
  // session is opened until it succeeds, fails for good or the wait is over. On return, an empty
  // problem lets the rounds start.
  const uint64_t start = systemClock().tickMs();
  auto waitOver = [&] {
    // Without --wait this is true from the first call, so each stage gets exactly one attempt.
    // With a wait of 2 seconds it turns true at 2000 ms.
    return !session.waitSeconds || interruptRequested() ||
           double(systemClock().tickMs() - start) >= *session.waitSeconds * 1000;
  };
  std::string told;
  for (;;) {
    std::string waitingFor;
    if (!p.probe.empty()) {
      std::vector<std::string> matches;
      if (std::optional<AdapterEntry> a = matchProbe(p.probe, findAdapters(hidBackendUnselected(), false), &matches)) {
        p.adapter = *a;
        p.selector = selectorOf(*a);
        // Clearing the probe moves the loop on to opening, at once and without a sleep in between.
        p.probe.clear();
        continue;
      }
      waitingFor = "waiting for the adapter to be connected";
    } else {
      // The session of the last attempt is closed before a new one is opened, and its problem is
      // dropped so that a success does not carry an old reason.
      p.session.reset();
      p.problem.clear();
      openPosition(p, *p.library);
      // Absent covers two cases: a session that opened without an adapter, and an open that failed
      // because the adapter is not there. Busy is kept apart because it has its own waiting text.
      const bool absent = p.session ? !p.session->adapter() : p.problemStatus == kExitNoAdapter && !p.busy;
      // Opened, or refused for another reason; an adapter that is not there
      // once the wait is over is told by the operation ("Brisa is not exist !").
      if (!p.busy && !absent) return;
      if (waitOver()) return;
      waitingFor = p.busy ? "waiting for the adapter to be free" : "waiting for the adapter to be connected";
    }
    if (waitOver()) {
      if (!p.probe.empty()) {
        p.problem = "no adapter matches \"" + p.probe + "\" (tolvar list shows them)";
        p.problemStatus = kExitNoAdapter;
      }
      return;
    }
    // Told once per change of reason; otherwise the board would get the same line at every poll,
    // five times a second.
    if (waitingFor != told) board.waiting(index, waitingFor);
    told = waitingFor;
    systemClock().sleepMs(kWaitPollMs);
  }
}

// Each round's result of each position, one JSON line, appended.
class LineLog {
 public:
  LineLog(std::unique_ptr<AppendFile> file, std::string operation)
      : file_(std::move(file)), operation_(std::move(operation)) {}
  // Called from every position's thread; passed and failed are that position's totals with this
  // round included. Without --log there is no file and the call does nothing.
  void add(const Position& p, uint64_t round, const PositionResult& r, uint64_t passed, uint64_t failed) {
    if (!file_) return;
    char when[32] = {};
    const std::time_t now = systemClock().now();
    if (const std::tm* t = std::gmtime(&now)) std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", t);
    nlohmann::ordered_json j{{"time", when}, {"command", operation_}, {"position", p.name}, {"round", round},
                             {"ok", r.passed()}, {"exit", r.exitStatus}, {"outcome", r.outcome}};
    if (!r.detail.empty()) j["text"] = r.detail;
    if (r.mismatch) j["mismatch"] = {{"address", *r.mismatch}};
    nlohmann::ordered_json adapter = nlohmann::ordered_json::object();
    for (const auto& [k, v] : LineBoard::adapterFacts(p.adapter)) adapter[k] = v;
    j["adapter"] = adapter;
    j["passed"] = passed;
    j["failed"] = failed;
    std::lock_guard<std::mutex> lock(mutex_);
    // An indent of -1 puts the object on a single line, as one record per line requires. The
    // replace handler swaps invalid UTF-8 for a replacement character, where the default would
    // throw and end the thread. The last write error is kept and the line goes on.
    if (uint32_t e = file_->appendLine(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)))
      failure_ = e;
  }
  // Read without the lock, so it is meant for after the position threads have been joined, as
  // runLine does.
  uint32_t failure() const { return failure_; }

 private:
  std::unique_ptr<AppendFile> file_;
  std::string operation_;
  std::mutex mutex_;
  uint32_t failure_ = 0;
};

// How often a position looks whether its target has been changed.
constexpr uint32_t kTargetPollMs = 200;

// Enter on the terminal: the operator's word that the targets have been
// changed, for an adapter that cannot tell (a target changed faster than
// the adapter is asked, or one it cannot see go). Counted by a thread that
// reads standard input while the line repeats.
class EnterKey {
 public:
  // When standard input is not a terminal no thread starts, nothing is read from it and presses
  // stays 0. The thread is started in the body because stop_ and presses_ are declared after
  // thread_ and must be initialised before it uses them.
  EnterKey() {
    if (!standardInputIsTerminal()) return;
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        const InputWait w = waitForInputLine(kListenMs);
        if (w == InputWait::Closed) return;
        if (w == InputWait::Line) presses_.fetch_add(1);
      }
    });
  }
  // The listener looks at stop_ between waits of kListenMs, so the join takes about 100 ms at most
  // once the flag is set.
  ~EnterKey() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  bool listening() const { return thread_.joinable(); }
  uint64_t presses() const { return presses_.load(); }

 private:
  static constexpr uint32_t kListenMs = 100;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> presses_{0};
};

// Waits until the position's target is taken out and a new one answers, or
// Enter is pressed; false when the line is to stop instead.
bool awaitNewTarget(const LineJob& job, const PositionPorts& ports, LineBoard& board, size_t index,
                    const EnterKey& enter) {
  // The repeated checks get a sink of their own, so that their events and failures do not reach
  // the board as if they were a round's.
  programmer::NullSink quiet;
  PositionPorts check = ports;
  check.sink = &quiet;
  bool gone = false;
  // Only presses after this point count, so Enter hit during the round does not skip the wait. The
  // counter is shared and not consumed: one press releases every position that is waiting.
  const uint64_t pressed = enter.presses();
  const std::string orEnter = enter.listening() ? " (or Enter for the next round)" : "";
  board.waiting(index, "waiting for the target to be taken out" + orEnter);
  while (!interruptRequested()) {
    if (enter.presses() != pressed) return true;
    const bool answers = job.targetCheck(check).passed();
    // Asked again because a check can take a while; a press during it takes effect without another
    // poll.
    if (enter.presses() != pressed) return true;
    // A new target needs a failed check followed by one that passes. Answers of yes, yes, no, yes
    // start the next round at the fourth check; going by "yes" alone would run the finished target
    // again.
    if (!gone && !answers) {
      gone = true;
      board.waiting(index, "waiting for a new target" + orEnter);
    } else if (gone && answers) {
      return true;
    }
    ports.clock->sleepMs(kTargetPollMs);
  }
  return false;
}

}  // namespace

std::string optionBytesText(const programmer::CurrentPart& part) {
  std::string text;
  // Bounded by both the count and the array, so a count larger than the array cannot read past its
  // end. Three bytes give "FF 00 7F", with a space before each but the first.
  for (size_t i = 0; i < std::min<size_t>(part.optionByteCount, part.optionBytes.size()); ++i)
    text += format(i == 0 ? "%02X" : " %02X", unsigned(part.optionBytes[i]));
  return text.empty() ? "none" : text;
}

// Makes the same selection as a real run but stops at the first problem, where a line would let
// the other positions go on. Nothing is written to out unless the selection holds.
int dryRun(const SessionOptions& session, const std::string& name, const std::string& what, std::ostream& out,
           std::ostream& err, bool anyIdentity) {
  auto where = [](const AdapterEntry& a) {
    return positionName(a) + " (at " + (a.device.location.empty() ? a.device.path : a.device.location) + ")";
  };
  std::string on;
  if (session.line()) {
    std::vector<std::unique_ptr<Position>> positions;
    if (int status = choosePositions(session, name, err, &positions, anyIdentity, false)) return status;
    for (const auto& p : positions) {
      if (!p->problem.empty()) {
        err << name << ": " << p->problem << "\n";
        return p->problemStatus;
      }
      on += (on.empty() ? "" : ", ") + where(p->adapter);
    }
    on = std::to_string(positions.size()) + " position" + (positions.size() == 1 ? "" : "s") + ": " + on;
  } else if (session.sim) {
    on = "a private simulated adapter";
  } else {
    const std::vector<AdapterEntry> adapters = findAdapters(hidBackendUnselected(), false);
    // An explicit --probe wins over the environment's choice. With neither, exactly one connected
    // adapter is needed.
    const std::string probe = session.probe.empty() ? adapterVariable() : session.probe;
    std::vector<std::string> matches;
    std::optional<AdapterEntry> chosen;
    if (!probe.empty()) {
      chosen = matchProbe(probe, adapters, &matches);
      if (!chosen && matches.size() > 1) {
        err << name << ": " << ambiguousProbeText(probe, matches) << "\n";
        return kExitBadInput;
      }
      if (!chosen) {
        err << name << ": no adapter matches \"" << probe << "\" (tolvar list shows them)\n";
        return kExitNoAdapter;
      }
    } else if (adapters.size() == 1) {
      chosen = adapters.front();
    } else {
      err << name << ": "
          << (adapters.empty() ? "no adapter found"
                               : std::to_string(adapters.size()) +
                                     " adapters are connected; choose one with --probe SERIAL|NODE (or --all)")
          << "\n";
      // No adapter and too many adapters are told apart: the first is a missing device, the second
      // an incomplete command.
      return adapters.empty() ? int(kExitNoAdapter) : int(kExitBadInput);
    }
    on = where(*chosen);
  }
  out << name << ": dry run: would " << what << ", on " << on << "; no adapter was opened\n";
  return kExitOk;
}

int runLine(const LineJob& job, const SessionOptions& session, const OutputOptions& output, std::ostream& out,
            std::ostream& err) {
  const std::string& name = job.name;
  std::vector<std::unique_ptr<Position>> positions;
  // The order below lets errors that concern the whole line, in the selection, the log file or the
  // driver library, return before any thread starts. After that a problem belongs to one position
  // and reaches the status through the board.
  if (int status = choosePositions(session, name, err, &positions, job.anyIdentity)) return status;

  std::unique_ptr<AppendFile> logFile;
  if (!session.log.empty()) {
    uint32_t error = 0;
    // Opened before any round runs, so a log that cannot be written stops the line while no target
    // has been changed.
    logFile = AppendFile::open(pathFromUtf8(session.log), &error);
    if (!logFile) return reportWriteFailure(name, session.log, error, err);
  }
  LineLog log(std::move(logFile), name);

  // The driver library, located and version-checked as at the programmer's
  // start-up; each position runs on a copy of it.
  programmer::DriverLibrary found = programmer::loadDriverLibrary(executableDir(), executableDir());
  if (found.failure != programmer::DriverLibrary::Failure::None) {
    err << name << ": "
        << (found.path.empty() ? libraryFileName(programmer::kDriverBaseName) : utf8FromPath(found.path)) << ": "
        << errorMessage(found.error) << "\n";
    return kExitFailed;
  }
  LibraryCopies copies(found.module->path());
  for (size_t i = 0; i < positions.size(); ++i) {
    Position& p = *positions[i];
    // A position that already has a problem needs no library; its thread only reports the problem.
    // A copy that fails to load likewise stops just its own position.
    if (!p.problem.empty()) continue;
    uint32_t error = 0;
    p.library = copies.load(i, &error);
    if (!p.library) {
      p.problem = "the driver library could not be loaded: " + errorMessage(error);
      p.problemStatus = kExitFailed;
    }
  }

  std::vector<AdapterEntry> adapters;
  std::vector<std::string> names;
  for (const auto& p : positions) {
    // Board and positions share one index, so every position is entered here, those without an
    // adapter too.
    adapters.push_back(p->adapter);
    names.push_back(p->name);
  }
  LineBoard::Style style;
  style.json = output.json;
  style.quiet = output.quiet;
  style.repeat = session.repeat;
  style.terminal = !output.json && standardErrorIsTerminal();
  LineBoard board(adapters, names, out, err, style);

  // Ctrl-C ends the line after the rounds that run.
  noteInterrupts();
  // Exists only with --repeat. The threads dereference it only after testing session.repeat, and
  // it is destroyed after they have been joined.
  std::optional<EnterKey> enter;
  if (session.repeat) enter.emplace();
  std::vector<std::thread> threads;
  for (size_t i = 0; i < positions.size(); ++i) {
    threads.emplace_back([&, i] {
      Position& p = *positions[i];
      t_position = &p;
      uint64_t passed = 0, failed = 0;
      if (p.problem.empty()) openPositionWaiting(p, session, board, i);
      // A position that could not start still counts as one failed round, so that it appears on
      // the board, in the log and in the final status.
      if (!p.problem.empty()) {
        PositionResult r;
        r.exitStatus = p.problemStatus;
        r.outcome = programmer::outcomeName(p.problemStatus == kExitNoAdapter ? Outcome::NoAdapter : Outcome::Busy);
        r.detail = p.problem;
        board.result(i, 1, r);
        log.add(p, 1, r, 0, 1);
        return;
      }
      programmer::CancelToken cancel;  // a round is never cut short
      PositionSink sink(board, i);
      // The ports point into the position and at locals of this thread, so they are valid for the
      // rounds of this thread only.
      const PositionPorts ports{&p.driver, &sink, &cancel, &systemClock(), p.library.get()};
      for (uint64_t round = 1;; ++round) {
        board.roundStarted(i, round);
        const PositionResult r = job.work(ports);
        (r.passed() ? passed : failed) += 1;
        board.result(i, round, r);
        log.add(p, round, r, passed, failed);
        // The interrupt is looked at between rounds, after the result has been shown and logged,
        // so a target is not left half written by Ctrl-C.
        if (!session.repeat || interruptRequested()) break;
        if (!awaitNewTarget(job, ports, board, i, *enter)) break;
      }
      t_position = nullptr;
    });
  }
  // All threads must have ended before finish() and failure() are called, since both rely on every
  // result being in.
  for (std::thread& t : threads) t.join();
  int status = board.finish();
  // A log that failed on the way makes the exit status a failure even when every target passed,
  // but does not hide a more serious one.
  if (log.failure() != 0) status = moreSerious(status, reportWriteFailure(name, session.log, log.failure(), err));
  return status;
}

}  // namespace tolvar::cli
