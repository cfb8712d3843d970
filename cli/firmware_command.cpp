/*
 * Compares the firmware of one or more adapters with the image carried by the driver library and,
 * on request, replaces it. runFirmware parses the options and then takes one of three ways: a dry
 * run, a line of positions run by runLine, or a single adapter opened as a session. The line and
 * the single way both probe the adapter with connectAnyState, ask for a firmware check only when
 * it is in its application, and hand a FirmwareUpdateJob to runAdapterFirmwareUpdate. They differ
 * in reporting: a position returns a PositionResult, while the single way writes to the streams
 * and returns an exit status.
 */
#include "cli/firmware_command.h"

#include <algorithm>
#include <atomic>

#include "common/firmware_update.h"
#include "hexedit/model/hex_model.h"
#include "platform/clock.h"
#include "platform/device_watcher.h"
#include "platform/terminal.h"
#include "cli/event_renderer.h"
#include "cli/line_runner.h"
#include "programmer/link/adapter_firmware.h"
#include "programmer/link/adapter_firmware_update.h"
#include "programmer/link/firmware_prompt.h"
#include "programmer/ui/update_target.h"
#include "programmer/shell/programmer.h"

namespace tolvar::cli {

namespace {

constexpr const char* kFirmwareUsage =
    "usage: tolvar firmware --check | --update [--sim [--sim-arg ARG ...]]\n"
    "       tolvar firmware --check | --update --all | --probe SERIAL --probe SERIAL ... [--log FILE]\n";
constexpr const char* kFirmwareAbout =
    "  Checks or replaces the firmware of the Brisa adapter. An adapter that shows\n"
    "  up needing new firmware (0x0331, 0x0FFF) is updated from its loader state.\n"
    "  With --all (or several --probe) every adapter is a position of a line and\n"
    "  all are checked or updated at once, also those in their loader state or in\n"
    "  ISP mode.\n";

struct FirmwareOptions {
  bool check = false;
  bool update = false;
  SessionOptions session;
};

// Where the adapter stands before a check or an update, its connection
// open: in its application, in its loader state (0x0FFF, 0x0331: it always
// needs new firmware) or in ISP mode (0x030B, 0x0332, left by an update
// that did not finish); or not there.
enum class Standing { Application, Loader, Isp, Absent };

// Probes in a fixed order and stops at the first connect that returns 0, so the driver is left
// connected to the adapter the answer describes. Callers go on using that connection without
// connecting again. Absent means that all four attempts returned something else.
Standing connectAnyState(programmer::AdapterDriver& driver) {
  if (driver.connect(0, 0, 1) == 0) return Standing::Application;
  if (driver.connect(fwu::kVendorId, fwu::kPidLoaderAlt, 0) == 0) return Standing::Loader;
  if (driver.connect(fwu::kVendorId, fwu::kPidIsp, 0) == 0 || driver.connect(fwu::kVendorId, fwu::kPidIspAlt, 0) == 0)
    return Standing::Isp;
  return Standing::Absent;
}

// One position of a line: checks its adapter's firmware and, with update,
// replaces it where it is not the library's, the update's events to the
// position's sink. Nobody watches device changes here: the update looks for
// the adapter's return at its own pace.
PositionResult firmwarePosition(bool update, const PositionPorts& ports, const programmer::TextLookup& text) {
  using programmer::Outcome;
  programmer::AdapterDriver& driver = *ports.driver;
  PositionResult r;
  // Closes the connection and fills r in one go. Each return before the update goes through it, so
  // no early way out leaves the adapter connected; the update path further down disconnects by
  // itself.
  auto ended = [&](int status, const char* outcome, const std::string& detail) {
    driver.disconnect();
    r.exitStatus = status;
    r.outcome = outcome;
    r.detail = detail;
    return r;
  };
  const Standing standing = connectAnyState(driver);
  if (standing == Standing::Absent) return ended(kExitNoAdapter, programmer::outcomeName(Outcome::NoAdapter), text(programmer::kTextUtNoAdapter));
  // Only an adapter in its application is asked for its firmware. One that matches or does not
  // answer ends here; one that differs falls through and joins the loader and ISP cases, which
  // need new firmware without asking.
  if (standing == Standing::Application) {
    const programmer::FirmwareCheck check = programmer::checkAdapterFirmware(
        driver, *ports.clock, *ports.sink, "tolvar firmware", text(programmer::kTextDetectAdapter));
    if (check.state == programmer::FirmwareState::Matches) return ended(kExitOk, programmer::outcomeName(Outcome::Passed), "");
    if (check.state == programmer::FirmwareState::Unchecked)
      return ended(kExitNoAdapter, programmer::outcomeName(Outcome::FirmwareUnchecked), "the adapter did not answer the firmware check");
  }
  const std::string state = standing == Standing::Loader ? "the adapter is in its loader state and needs new firmware"
                            : standing == Standing::Isp  ? "the adapter is in ISP mode, as an unfinished firmware "
                                                           "update leaves it"
                                                         : "the adapter runs another firmware than the library's";
  if (!update) return ended(kExitFirmwareMismatch, programmer::outcomeName(Outcome::FirmwareMismatch), state + " (tolvar firmware --update)");
  auto image = fwu::FirmwareImage::fromModule(*ports.library);
  if (!image) return ended(kExitFailed, "failed", "the driver library carries no firmware image");
  std::atomic<int> updateRunning{0};
  programmer::FirmwareUpdateJob job;
  // The job holds plain pointers to image and updateRunning, both locals here. That works because
  // runAdapterFirmwareUpdate returns its result before they go out of scope.
  job.image = &*image;
  job.loaderMode = standing == Standing::Loader;
  job.updateRunning = &updateRunning;
  const fwu::FirmwareUpdateResult result = programmer::runAdapterFirmwareUpdate(job, operationPorts(ports, text));
  driver.disconnect();
  r.exitStatus = result.exitStatus();
  r.outcome = programmer::outcomeName(result.outcome);
  if (result.passed()) return r;
  r.detail = result.message;
  // The detail is shown within a single line of the board, so line breaks in the message become
  // spaces.
  std::replace(r.detail.begin(), r.detail.end(), '\n', ' ');
  if (result.step == fwu::FirmwareStep::Download)
    r.detail += "; the adapter stays in its loader (ISP mode): run tolvar firmware --update again";
  return r;
}

// Runs the programmer's firmware update to its end on this thread, its
// events on the terminal; the closing message says how it went.
int runUpdate(programmer::Programmer& p, AdapterSession& session, bool loaderMode, std::ostream& out,
              std::ostream& err, bool quiet) {
  auto image = fwu::FirmwareImage::fromModule(*session.library);
  if (!image) {
    err << "tolvar firmware: the driver library carries no firmware image\n";
    return kExitFailed;
  }
  // Declared ahead of the watcher, as is updateEvent, because its callback holds references to
  // both; locals are destroyed in reverse order, so the two outlive it even if the function is
  // left early.
  std::atomic<int> updateRunning{0};
  Event updateEvent(true, false);
  // The loader leaving the bus ends the wait for the restart; the
  // application arriving ends a wait for its return.
  auto watcher = startDeviceWatcher([&](const DeviceEvent& e) {
    const bool loaderLeft = e.kind == DeviceEvent::Kind::Removal && e.productId == fwu::kPidIsp;
    const bool appArrived = e.kind == DeviceEvent::Kind::Arrival && e.productId == fwu::kPidAp;
    // Three tests must agree: the vendor, one of the two transitions, and an update under way. So
    // the arrival of kPidIsp, or an adapter plugged in while updateRunning is still 0, does not
    // set the event.
    if (e.vendorId == fwu::kVendorId && (loaderLeft || appArrived) && updateRunning.load()) updateEvent.set();
  });

  programmer::FirmwareUpdateJob job;
  job.image = &*image;
  job.loaderMode = loaderMode;
  job.updateEvent = &updateEvent;
  // The watcher can be null; the job is told so, since updateEvent is then not set by anyone here.
  job.deviceNotification = watcher != nullptr;
  job.updateRunning = &updateRunning;
  TerminalRenderer renderer(p.ui, err, standardErrorIsTerminal(), quiet);
  programmer::OperationPorts ports;
  ports.driver = &session.driver;
  ports.clock = &systemClock();
  ports.sink = &renderer;
  ports.text = [&p](int id) { return p.text(uint16_t(id)); };
  out << p.text(programmer::kTextPromptProgress) << std::endl;
  const fwu::FirmwareUpdateResult result = programmer::runAdapterFirmwareUpdate(job, ports);
  renderer.finish();
  watcher.reset();
  if (result.step == fwu::FirmwareStep::Download)
    err << "tolvar firmware: the adapter stays in its loader (ISP mode); run tolvar firmware --update again\n";
  return result.exitStatus();
}

}  // namespace

// Settles what can be refused from the arguments first, then the dry run, and only then reaches
// for an adapter. The return value is the exit status of the command.
int runFirmware(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  FirmwareOptions options;
  CommandLine line("tolvar firmware", kFirmwareUsage, kFirmwareAbout, kAdapterExitHelp);
  line.flag("--check", options.check,
                    "check that the adapter runs the firmware carried by the driver library (exit 0 when it does, "
                    "6 when it does not)");
  line.flag("--update", options.update,
                    "replace the adapter's firmware with the library's when they differ: the adapter enters its "
                    "loader, the image is downloaded with a progress bar, and the adapter restarts in its "
                    "application");
  addSessionOptions(line, &options.session);
  addLineOptions(line, &options.session);
  if (auto status = line.parse(args, out, err)) return *status;
  // Equal values mean neither flag (false, false) or both (true, true), so one comparison refuses
  // the two wrong cases and leaves exactly one action chosen.
  if (options.check == options.update) return line.refuse("give either --check or --update", err);
  if (options.session.repeat) return line.refuse("--repeat is for program, verify and erase", err);

  ConsoleUi ui(out, err, AnswerPolicy::Prompts, options.session.yes, line.output.quiet);
  hexedit::HexEditModel buffer;
  ConsoleView view(err, standardErrorIsTerminal(), line.output.quiet);
  programmer::Programmer p(ui, readOnlySettings(), buffer);
  p.view = &view;
  const bool quiet = line.output.quiet;
  if (options.session.dryRun)
    return dryRun(options.session, "tolvar firmware",
                  options.update ? "replace the adapter's firmware with the driver library's where it differs"
                                 : "check that the adapter runs the driver library's firmware",
                  out, err, true);
  if (options.session.line()) {
    const bool update = options.update;
    // The job's function captures update and the texts by value, so it needs neither options nor p
    // when it runs for a position.
    LineJob job{"tolvar firmware",
                [update, text = lineTexts(p)](const PositionPorts& ports) { return firmwarePosition(update, ports, text); },
                {}, true};
    return runLine(job, options.session, line.output, out, err);
  }
  AdapterSession session;
  if (int status = session.open(options.session, p, 0, "tolvar firmware", err); status != 0) return status;
  programmer::AdapterDriver& driver = session.driver;

  std::string library = "the driver library's firmware";
  // The last two bytes of the image are shown as its version, in hexadecimal: 0x01 and 0x0A give "
  // v1.0A". With no image or fewer than two bytes the name stays without a version.
  if (auto image = fwu::FirmwareImage::fromModule(*session.library); image && image->size() >= 2)
    library += format(" v%X.%02X", image->bytes[image->size() - 2], image->bytes[image->size() - 1]);

  // The adapter in its application, else in its loader state (0x0FFF,
  // 0x0331: it always needs new firmware) or in ISP mode (0x030B, 0x0332, left by an
  // update that did not finish). The update starts from whichever it is in.
  if (const Standing standing = connectAnyState(driver); standing != Standing::Application) {
    // Each text with a %04X takes the product id read below. Null stands for Absent and must be
    // handled before format is called with it.
    const char* state = standing == Standing::Loader ? "in its loader state (0x%04X) and needs new firmware"
                        : standing == Standing::Isp  ? "in ISP mode (0x%04X), as an unfinished firmware update leaves it"
                                                     : nullptr;
    if (!state) {
      p.messageBoxFromTexts(programmer::kTextUtNoAdapter, programmer::kTextUtError, Icon::Error);
      return kExitNoAdapter;
    }
    // The id is read from the connected device, so the message shows which of the ids was found;
    // with no device it prints 0x0000.
    const unsigned productId = driver.device() ? driver.device()->info().productId : 0;
    err << "tolvar firmware: the adapter is " << format(state, productId) << "\n";
    if (options.check) {
      err << "(tolvar firmware --update installs " << library << ")\n";
      return kExitFirmwareMismatch;
    }
    err << p.text(programmer::kTextPromptTitle) << ": " << p.text(programmer::kTextPromptMessage) << "\n"
        << "(answered OK by --update)\n";
    return runUpdate(p, session, true, out, err, quiet);
  }
  const FirmwareState state =
      checkAdapterFirmware(p, driver, systemClock(), err, options.update ? "(answered OK by --update)" : "");
  switch (state) {
    case FirmwareState::CheckFailed:
      err << "tolvar firmware: the adapter did not answer the firmware check\n";
      return kExitNoAdapter;
    case FirmwareState::Matches:
      out << "tolvar firmware: the adapter runs " << library << (options.update ? "; nothing to update\n" : "\n");
      return kExitOk;
    case FirmwareState::Mismatch:
      if (options.check) {
        // The version of the adapter is read for the message alone; an empty string, also used
        // when no device is connected, becomes "of an unknown version".
        const std::string runs = driver.device() ? adapterFirmwareVersion(*driver.device()) : std::string();
        err << "tolvar firmware: the adapter runs firmware " << (runs.empty() ? "of an unknown version" : runs)
            << ", not " << library << "\n(tolvar firmware --update installs it)\n";
        return kExitFirmwareMismatch;
      }
      return runUpdate(p, session, false, out, err, quiet);
  }
  // Reached only if state holds none of the three values above, as each case returns.
  return kExitFailed;
}

}  // namespace tolvar::cli
