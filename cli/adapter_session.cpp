/*
 * Takes an adapter command from its options to a bound driver. AdapterSession::open starts a
 * private simulator when asked, settles the selector, opens the programmer's session on the chosen
 * adapter (again and again under --wait) and hands driver and library to the caller. What goes
 * wrong arrives as a SessionProblem, which reportProblem turns into a message and an exit status;
 * selectAdapter takes the same way out without loading a library. ConsoleView shows progress as
 * text or as JSON events, and checkAdapterFirmware tells a mismatch from a check that failed.
 */
#include "cli/adapter_session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "cli/adapter_list.h"
#include "cli/probe_match.h"
#include "cli/report.h"
#include "protocol/brisa_protocol.h"
#include "platform/adapter_claim.h"
#include "platform/adapter_environment.h"
#include "platform/errors.h"
#include "platform/helper_process.h"
#include "platform/hid_backend.h"
#include "platform/hid_udev_events.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/shell.h"
#include "platform/stream_socket.h"
#include "programmer/link/adapter_session.h"
#include "programmer/ui/firmware_check.h"
#include "programmer/link/firmware_prompt.h"
#include "programmer/shell/startup.h"

namespace tolvar::cli {

const char* const kAdapterExitHelp =
    "  Exit status: 0 done, 1 failed otherwise, 2 bad input (options, part, file),\n"
    "  3 no adapter (\"Brisa is not exist !\"), 4 the target or the adapter reported\n"
    "  an error, 5 the read-back differs (\"Checksum failed !\"), 6 the adapter's\n"
    "  firmware does not match the driver library's (tolvar firmware --update).\n";

// ---- progress

namespace {

// The step a block transfer of the adapter belongs to.
const char* blockStep(uint8_t command) {
  // Null means that the command moves no block worth naming, and drawProgress then keeps the step
  // and size it already has.
  switch (command) {
    case brisa::kCmdProgram: return "program";
    case brisa::kCmdOptions: return "options";
    case brisa::kCmdOfflineHeader:
    case brisa::kCmdOfflineCode: return "download";
    default: return nullptr;
  }
}

}  // namespace

void ConsoleView::drawProgress(int percent) {
  // A negative percent closes the step and draws nothing; it also keeps negative values away from
  // the unsigned arithmetic below.
  if (percent < 0) {
    finish();
    return;
  }
  percent = std::min(percent, 100);
  if (percent == last_) return;
  // last_ is -1 until a step has drawn something, so name and size are taken from the driver on
  // the first percent of a step and stay fixed while it runs.
  if (last_ < 0 && driver) {
    if (const char* step = blockStep(driver->command())) {
      step_ = step;
      total_ = driver->length();
    }
  }
  // The byte count is worked out from the percentage, not measured: 50 percent of 65536 gives
  // 32768. The product is formed in 64 bits, so a large size does not overflow before the
  // division.
  const uint64_t done = total_ * uint64_t(percent) / 100;
  // Must be read before last_ is overwritten; it lets output that is not a terminal get one line
  // per step instead of one per percent.
  const bool starting = last_ < 0;
  last_ = percent;
  if (Report::get().json()) {
    Report::get().progress(step_, done, total_);
    return;
  }
  if (quiet_) return;
  if (terminal_) {
    // The carriage return goes back to the start of the line so that the next call overwrites it.
    // open_ records that the line still lacks its newline, which finish supplies.
    err_ << "\r" << step_ << " " << done << "/" << total_ << std::flush;
    open_ = true;
  } else if (starting) {
    err_ << step_ << " " << total_ << " bytes\n";
  }
  if (percent == 100) finish();
}

void ConsoleView::stepProgress(const std::string& step, uint64_t total, bool done) {
  // A step still being redrawn in place is ended first, or the new text would run on in its line.
  // For a step that is done this is the whole effect on a terminal.
  finish();
  if (Report::get().json()) {
    // An event carries either 0 or the full size, as these steps have no progress in between.
    Report::get().progress(step, done ? total : 0, total);
    return;
  }
  if (quiet_) return;
  if (!done) {
    // The block steps give the size; the erase has none worth naming.
    err_ << step;
    if (step != "erase") err_ << " " << total << " bytes";
    if (terminal_) {
      err_ << " ..." << std::flush;
      open_ = true;
    } else {
      err_ << "\n";
    }
  }
}

void ConsoleView::finish() {
  if (open_) err_ << "\n" << std::flush;
  open_ = false;
  // Back to -1, so the next drawProgress counts as the start of a step and may take a new name and
  // size.
  last_ = -1;
}

// ---- PrivateSimulator

// How long the private simulator may take to come on the bus.
constexpr uint32_t kSimStartMs = 5000;

PrivateSimulator::~PrivateSimulator() {
  // The process goes before its socket file, so the file is not taken from under a running
  // simulator. The error code overload keeps a failed removal, such as a file already gone, from
  // throwing out of the destructor.
  process_.reset();
  std::error_code ec;
  if (!file_.empty()) std::filesystem::remove(pathFromUtf8(file_), ec);
}

std::unique_ptr<PrivateSimulator> PrivateSimulator::start(const std::vector<std::string>& args, std::string* why,
                                                          bool* badArgs) {
  *badArgs = false;
  // Process id and counter together keep socket names apart, both between running processes and
  // between several simulators of one process: the first gets 0, the next 1.
  static int serial = 0;
  auto sim = std::unique_ptr<PrivateSimulator>(new PrivateSimulator);
  // A Unix socket of its own, or (where the system's programs have none) a
  // TCP port on the loopback that it picks and names in its greeting.
  const std::string endpoint = net::privateEndpoint(
      utf8FromPath(tempDir() / ("tolvar-sim-" + std::to_string(processId()) + "-" + std::to_string(serial++) + ".sock")));
  net::Endpoint where;
  net::parseEndpoint(endpoint, &where);
  // Port 0 stands for a port still to be picked, so socket_ is of no use for connecting until the
  // greeting has replaced it below. A Unix endpoint is final at once.
  const bool named = where.kind == net::Endpoint::Kind::Tcp && where.port == 0;
  if (where.kind == net::Endpoint::Kind::Unix) sim->file_ = endpoint;
  sim->socket_ = endpoint;
  const std::string exe = utf8FromPath(executableDir() / pathFromUtf8(executableFileName("brisa-sim")));
  std::vector<std::string> words{"--listen", endpoint};
  words.insert(words.end(), args.begin(), args.end());
  // Its greeting names the port it picked, when it picks one; its
  // complaints go to our error stream. It ends with tolvar, whatever ends
  // tolvar, and then stops and removes its socket.
  uint32_t error = 0;
  sim->process_ = HelperProcess::start(exe, words, &error, named);
  if (!sim->process_) {
    *why = exe + ": " + errorMessage(error);
    return nullptr;
  }
  if (named) {
    // "brisa-sim: adapter 0x0325 on tcp:127.0.0.1:PORT": the last word.
    std::string greeting;
    const bool greeted = sim->process_->firstLine(&greeting, kSimStartMs);
    int status = 0;
    if (!greeted || greeting.rfind(' ') == std::string::npos) {
      // An output that closed early is a simulator that is ending.
      bool ended = sim->process_->ended(&status);
      // Up to 100 looks 10 ms apart give an ending process about a second to leave its exit
      // status. Without that wait, refused arguments could be reported as a missing endpoint.
      for (int i = 0; i < 100 && !ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ended = sim->process_->ended(&status);
      }
      if (ended) {
        *badArgs = status == 2;
        *why = "the simulated adapter did not start";
      } else {
        *why = "the simulated adapter named no endpoint within 5 s";
      }
      // Returning drops sim, whose destructor lets go of the process and removes a socket file;
      // the failure exits below rely on the same.
      return nullptr;
    }
    sim->socket_ = greeting.substr(greeting.rfind(' ') + 1);
  }
  auto backend = simHidBackend(sim->socket_);
  // At most 5000 / 10 = 500 looks. Only the sleeps are counted, so the time that enumerate itself
  // takes comes on top.
  for (uint32_t waited = 0; waited < kSimStartMs; waited += 10) {
    int status = 0;
    // Asked before the bus is, so a simulator that has died is reported at once instead of after
    // the full wait. Exit status 2 is taken as refused arguments.
    if (sim->process_->ended(&status)) {
      *badArgs = status == 2;
      *why = "the simulated adapter did not start";
      return nullptr;
    }
    if (!backend->enumerate().empty()) {
      sim->process_->stopOnSignals(sim->file_);
      return sim;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  *why = "the simulated adapter did not come on the bus within 5 s";
  return nullptr;
}

// ---- AdapterSession

namespace {

// How often --wait looks for the adapter.
constexpr uint32_t kWaitPollMs = 200;

// The adapter the options choose: --probe, else the private simulator's,
// else the user's choice in the environment.
AdapterSelector selectorOf(const SessionOptions& options, const PrivateSimulator* sim) {
  if (!options.probe.empty()) return AdapterSelector::parse(options.probe);
  if (sim) return AdapterSelector::simSocket(sim->socket());
  return environmentSelector();
}

// What a claim that did not succeed prints; its exit status.
int reportProblem(const programmer::SessionProblem& problem, const AdapterSelector& selector,
                  programmer::Programmer* p, const std::string& name, std::ostream& err) {
  using Kind = programmer::SessionProblem::Kind;
  using Failure = programmer::DriverLibrary::Failure;
  switch (problem.kind) {
    case Kind::None:
      return kExitOk;
    case Kind::NoMatch:
      err << name << ": no adapter matches \"" << selector.value() << "\" (tolvar list shows them)\n";
      return kExitNoAdapter;
    case Kind::Several: {
      size_t connected = 0;
      // The count is taken without the selection, so the message can set the matches against
      // everything connected, for example 2 of the 3 adapters.
      for (const HidDeviceInfo& d : hidBackendUnselected().enumerate())
        connected += isAdapterIdentity(d.vendorId, d.productId) ? 1 : 0;
      if (selector.isOnlyOne())
        err << name << ": " << connected << " adapters are connected; choose one with --probe SERIAL|NODE:\n";
      else
        err << name << ": " << problem.adapters.size() << " of the " << connected << " adapters connected match \""
            << selector.value() << "\"; choose one with --probe NODE:\n";
      printAdapters(findAdapters(hidBackend(), true), err);
      return kExitBadInput;
    }
    case Kind::Busy:
      err << name << ": " << hidOpenErrorText(problem.adapters.front(), kErrorBusy) << "\n";
      return kExitNoAdapter;
    case Kind::EntryPoints:
      err << name << ": " << utf8FromPath(problem.libraryPath) << " lacks entry points of the adapter driver\n";
      return kExitFailed;
    case Kind::Library:
      // The mismatch text comes from the programmer's own texts and needs p. A caller that passes
      // null gets the plain line with path and error instead.
      if (problem.libraryFailure == Failure::TooOld && p) {
        p->messageBoxFromTexts(programmer::kTextDllMismatch, programmer::kTextError, Icon::Error);
      } else {
        // A library that was not found has no path to show, so its file name is built from the
        // base name.
        const std::string where = problem.libraryFailure == Failure::NotFound
                                      ? libraryFileName(programmer::kDriverBaseName)
                                      : utf8FromPath(problem.libraryPath);
        err << name << ": " << where << ": " << errorMessage(problem.error) << "\n";
      }
      return kExitFailed;
  }
  return kExitFailed;
}

}  // namespace

AdapterSession::~AdapterSession() {
  // The order matters: driver and library refer to what core_ holds, and core_ may be using an
  // adapter that sim_ provides, so users go before what they use.
  driver = {};
  library = nullptr;
  core_.reset();
  sim_.reset();
}

int AdapterSession::open(const SessionOptions& options, programmer::Programmer& p, uint16_t partIndex,
                         const std::string& name, std::ostream& err) {
  if (options.sim) {
    // The part index comes first and the user's own simulator arguments follow it.
    std::vector<std::string> args{"--part-index", std::to_string(partIndex)};
    args.insert(args.end(), options.simArgs.begin(), options.simArgs.end());
    std::string why;
    bool badArgs = false;
    sim_ = PrivateSimulator::start(args, &why, &badArgs);
    if (!sim_) {
      err << name << ": " << why << "\n";
      return badArgs ? kExitBadInput : kExitFailed;
    }
    // The private simulator stands in for the bus, also under --probe.
    publishAdapterChoice(AdapterSelector::simSocket(sim_->socket()));
  } else if (!options.simArgs.empty()) {
    err << name << ": --sim-arg needs --sim\n";
    return kExitBadInput;
  }
  programmer::SessionRequest request;
  request.selector = selectorOf(options, sim_.get());
  // A serial number may be given by its beginning, when only one begins so.
  if (request.selector.kind() == AdapterSelector::Kind::Serial && !options.probe.empty()) {
    std::vector<std::string> matches;
    // The match works on the plain list, without opening an adapter. A beginning that fits one
    // serial number is replaced by the full number, and several fits are refused. With no fit the
    // selector stays as typed, so the open below reports it or --wait goes on looking.
    const auto named = matchProbe(options.probe, findAdapters(hidBackendUnselected(), false), &matches);
    if (named && !named->device.serialNumber.empty())
      request.selector = AdapterSelector::serial(named->device.serialNumber);
    if (!named && matches.size() > 1) {
      err << name << ": " << ambiguousProbeText(options.probe, matches) << "\n";
      return kExitBadInput;
    }
  }
  // Located beside the executable or in its folder's tree, version-checked
  // and loaded, as the programmer's start-up does.
  request.exeDir = request.searchRoot = executableDir();
  programmer::SessionProblem problem;
  // --wait: an adapter that is not there yet, or that another program
  // holds, is looked for again until it can be claimed.
  const uint64_t waitStart = systemClock().tickMs();
  bool told = false;
  for (;;) {
    // At least one attempt is made whatever the waiting time, since the clock is looked at
    // afterwards. With a wait of 1.5 seconds the loop ends on the first attempt that finishes 1500
    // ms or more after waitStart.
    core_ = programmer::AdapterSession::open(request, &problem);
    using Kind = programmer::SessionProblem::Kind;
    // An absent adapter shows in two ways: a session that opened without one, or no session and a
    // selector that matched nothing. Both are worth waiting for; a library problem is not and ends
    // the loop.
    const bool absent = core_ ? !core_->adapter() : problem.kind == Kind::NoMatch;
    const bool busy = !core_ && problem.kind == Kind::Busy;
    if (!options.waitSeconds || !(absent || busy) ||
        double(systemClock().tickMs() - waitStart) >= *options.waitSeconds * 1000)
      break;
    if (!told && !Report::get().json())
      err << name << ": waiting for the adapter " << (busy ? "to be free" : "to be connected") << " ...\n";
    // Set under --json too, although nothing is printed there; elsewhere it limits the waiting
    // message to one.
    told = true;
    // A session that opened without an adapter is let go before the pause, so that it does not
    // live on into the next attempt.
    core_.reset();
    systemClock().sleepMs(kWaitPollMs);
  }
  // What fails here is the lack of a session. A session that opened without an adapter passes and
  // returns kExitOk.
  if (!core_) return reportProblem(problem, request.selector, &p, name, err);
  // The adapter's facts for the result: asked while this process holds it.
  if (Report::get().json() && core_->adapter()) {
    for (const AdapterEntry& a : findAdapters(hidBackend(), true)) {
      // The query covers the adapters on the bus, and the path picks out the one this session
      // holds, so facts of others stay out of the result.
      if (a.device.path != core_->adapter()->path) continue;
      Report::get().fact("adapter", {{"identity", a.identity},
                                     {"serial", a.device.serialNumber},
                                     {"firmware", a.firmware},
                                     {"location", a.device.location.empty() ? a.device.path : a.device.location}});
    }
  }
  driver = core_->driver;
  library = &core_->library();
  // p keeps a plain pointer to a module that belongs to core_, so it may be used only while this
  // AdapterSession lives.
  p.driver = library;
  return kExitOk;
}

int selectAdapter(const std::string& probe, const std::string& name, std::ostream& err,
                  std::vector<AdapterEntry>* found) {
  const AdapterSelector selector = probe.empty() ? environmentSelector() : AdapterSelector::parse(probe);
  AdapterClaim claim = claimAdapter(selector);
  found->clear();
  // The entries carry the device alone: identity, firmware and problem stay empty, as nothing is
  // queried. found is filled before the result is judged, so it also holds the adapters when the
  // call fails.
  for (const HidDeviceInfo& d : claim.adapters) found->push_back(AdapterEntry{d, {}, {}, 0, {}});
  programmer::SessionProblem problem;
  problem.adapters = claim.adapters;
  // The claim's result is put into the form of a SessionProblem so that both ways of choosing an
  // adapter print the same messages. Library kinds do not arise here, which is why null can be
  // passed for the programmer.
  switch (claim.result) {
    case AdapterClaim::Result::NoMatch: problem.kind = programmer::SessionProblem::Kind::NoMatch; break;
    case AdapterClaim::Result::Several: problem.kind = programmer::SessionProblem::Kind::Several; break;
    // Another program holds it: the update would fail half way (it opens
    // the adapter itself, and its open takes the lock).
    case AdapterClaim::Result::Busy: problem.kind = programmer::SessionProblem::Kind::Busy; break;
    default: break;
  }
  return reportProblem(problem, selector, nullptr, name, err);
}

// ---- firmware

const char* const kFirmwareDeclinedNote =
    "(not updated: this command never replaces the adapter's firmware, not even with --yes;\n"
    " tolvar firmware --update does)";

FirmwareState checkAdapterFirmware(programmer::Programmer& p, programmer::AdapterDriver& driver, Clock& clock,
                                   std::ostream& err, const std::string& answerNote) {
  // checkFirmware gives just yes or no. Whether it came to the prompt tells the two kinds of no
  // apart: prompted means the versions differ, not prompted means that the check itself failed.
  bool prompted = false;
  programmer::FirmwareCheckServices services{&driver, &clock, [&](int) {
                                               // Set before the note is looked at, so a caller that
                                               // wants no text still gets Mismatch.
                                               prompted = true;
                                               if (answerNote.empty()) return;
                                               err << p.text(programmer::kTextPromptTitle) << ": "
                                                   << p.text(programmer::kTextPromptMessage) << "\n"
                                                   << answerNote << "\n";
                                             }};
  if (programmer::checkFirmware(p, services, 0)) return FirmwareState::Matches;
  return prompted ? FirmwareState::Mismatch : FirmwareState::CheckFailed;
}

// ---- parts

bool selectPartByName(programmer::Programmer& p, const std::string& name) {
  const std::optional<programmer::PartPlace> place = p.parts.find(name);
  // False has two causes: no part of that name, or a part that selectPart did not accept. Without
  // a place, the selection is left as it was.
  return place && p.selectPart(*place);
}

Settings& readOnlySettings() {
  // One store serves the whole process and is built on the first call, so callers share the same
  // object.
  static Settings settings(std::filesystem::path("/nonexistent") / "tolvar-adapter.ini");
  return settings;
}

}  // namespace tolvar::cli
