// A production line: one operation run on several adapters at once, each
// adapter a position named by its serial number (else its node). tolvar
// program, verify, erase and offline take --all (every adapter that is
// connected and usable) or several --probe, and so does firmware --update;
// each position gets a thread of
// its own and its own session of the one factory, with a private instance of
// the driver library (whose C ABI serves one open adapter). One position's
// failure never stops the others. With --repeat each position runs again
// whenever its target has been changed, until Ctrl-C; --log appends each
// position's result of each round as a JSON line.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/adapter_list.h"
#include "cli/probe_match.h"
#include "cli/options.h"
#include "platform/clock.h"
#include "platform/module.h"
#include "programmer/link/adapter_driver.h"
#include "programmer/link/operation.h"
#include "programmer/link/target_operation.h"
#include "programmer/shell/programmer.h"

namespace tolvar::cli {

// How one position's round ended.
struct PositionResult {
  int exitStatus = 0;
  std::string outcome = "passed";     // programmer::outcomeName() of the operation's outcome
  std::string detail;                 // what happened, "" when it passed: "verify mismatch at 0x0000012C"
  std::optional<uint32_t> mismatch;   // the first address that read back differently
  bool passed() const { return exitStatus == 0; }
};

// What one round of a position runs: the operation over the position's
// adapter, its events to sink. Called on the position's thread.
struct PositionPorts {
  programmer::AdapterDriver* driver;
  programmer::EventSink* sink;
  const programmer::CancelToken* cancel;
  Clock* clock;
  Module* library;  // the position's instance of the driver library
};
using PositionWork = std::function<PositionResult(const PositionPorts& ports)>;

// The operation of a line: its name ("tolvar program"), the work of a
// round, and the check that a new target answers (for --repeat: an
// operation that passes only when a target is there, e.g. Update Target
// with no steps).
struct LineJob {
  std::string name;
  PositionWork work;
  PositionWork targetCheck;
  // --all takes adapters in their loader state and in ISP mode too (the
  // firmware update starts from either); otherwise only those that run
  // their application.
  bool anyIdentity = false;
};

// The result of a round of a target operation, as a position tells it.
// image: what a read-back difference is reported against.
PositionResult positionResultOf(programmer::Outcome outcome, const std::string& message, uint8_t command,
                                std::optional<uint16_t> status, uint32_t error, std::span<const uint8_t> image = {},
                                std::span<const uint8_t> read = {});

// The most serious of two exit statuses: a target that reads back wrongly
// (5), then an error of the target or adapter (4), another firmware (6), no
// adapter (3), other failures (1) and bad input (2).
int moreSerious(int a, int b);

// The ports of a core operation on a position; texts from the
// programmer's table, looked up by one position at a time.
programmer::TextLookup lineTexts(programmer::Programmer& programmer);
programmer::OperationPorts operationPorts(const PositionPorts& ports, const programmer::TextLookup& text);

// A line of Update Target's steps on the loaded part (program, verify,
// erase): the job of the programmer's part and option bytes with the
// image; judge turns an operation that passed into the position's result
// (erase: the code area must read back blank), none: it passed.
using TargetJudge = std::function<PositionResult(const programmer::UpdateTargetResult&)>;
LineJob targetLineJob(const std::string& name, programmer::Programmer& programmer, const programmer::TargetSteps& steps,
                      std::vector<uint8_t> image, TargetJudge judge = {}, bool skipUnchanged = false);

// --skip-unchanged: the steps that only read the first length bytes of the
// target; and Update Target's steps for a target that holds the image
// already: no erase and no programming, the code read back and compared and
// the option bytes written as ever.
programmer::TargetSteps readOnlySteps(uint32_t length);
programmer::TargetSteps unchangedSteps();

// --dry-run: the adapters the options choose (the line's positions, or the
// one adapter), found without opening any, and what would be done (what:
// "erase the chip, program ..."), on out. 0, or the exit status of a
// selection that does not hold (no adapter, several without --probe, an
// ambiguous --probe).
int dryRun(const SessionOptions& session, const std::string& name, const std::string& what, std::ostream& out,
           std::ostream& err, bool anyIdentity = false);
// The part's option bytes in hexadecimal, "FF FF 7F ...".
std::string optionBytesText(const programmer::CurrentPart& part);

// Runs the job on the line the session options choose (--all, several
// --probe). The exit status: 0 only when every position passed every round,
// else the most serious status of any. Prints one line per position while
// they run (on a terminal) and one line per position and the summary at the
// end; under --json events and results carry their position.
int runLine(const LineJob& job, const SessionOptions& session, const OutputOptions& output, std::ostream& out,
            std::ostream& err);

}  // namespace tolvar::cli
