// What every operation on the adapter shares, in both programs and tolvar:
// the events it reports while it runs (to one sink), the token that cancels
// it, and the facts of its end. The windows' panes, bars and boxes, the
// terminal renderer and the JSON writer of tolvar are sinks; none of this
// knows a window or a terminal.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tolvar {

enum class EventKind {
  Started,   // the operation (step "") or one of its steps begins
  Progress,  // done of total bytes of a step
  Waiting,   // text: what it waits for, waitMs: how long at most
  Finished,  // the operation or a step passed; text: the message to show, if any
  Failed,    // the operation or a step failed; text: the message to show, if any
};

// How a message is shown: the operation's closing "ok" note, an error of the
// program, or an error the adapter reported (caption "Error occured !").
enum class MessageKind { None, Pass, Error, AdapterError };

struct OperationEvent {
  EventKind kind = EventKind::Started;
  std::string operation;  // "Update Target", "Update Programmer", "Firmware update", ...
  std::string step;       // "" for the whole operation; else "erase", "program", "verify", "read", "options",
                          // "loader", "download", "restart", "return", ...
  uint64_t done = 0, total = 0;
  uint32_t waitMs = 0;
  std::string text;
  std::string caption;
  MessageKind message = MessageKind::None;
  bool beep = false;   // the message comes with the question sound
  bool owned = true;   // shown over the main window (false: a box of its own)
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void onEvent(const OperationEvent& event) = 0;
};

// A sink that drops every event.
class NullSink : public EventSink {
 public:
  void onEvent(const OperationEvent&) override {}
};

// A sink made of a function.
class FunctionSink : public EventSink {
 public:
  explicit FunctionSink(std::function<void(const OperationEvent&)> f) : f_(std::move(f)) {}
  void onEvent(const OperationEvent& event) override { f_(event); }

 private:
  std::function<void(const OperationEvent&)> f_;
};

// Set from any thread; a running transfer stops at its next report.
class CancelToken {
 public:
  void cancel() { cancelled_ = true; }
  void reset() { cancelled_ = false; }
  bool cancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

// How an operation ended, as every front end tells it.
enum class Outcome {
  Passed,
  Busy,               // another operation or a firmware update runs; nothing happened
  NoAdapter,          // "Brisa is not exist !"
  FirmwareMismatch,   // the adapter runs other firmware than the driver library carries
  FirmwareUnchecked,  // the adapter did not answer the firmware check
  AdapterError,       // the target or the adapter reported an error, or gave no valid answer
  VerifyMismatch,     // what was read back differs ("Checksum failed !")
  BadInput,           // nothing to send, or more than the part holds
  Cancelled,          // the front end cancelled it (the window closed, a dialog was cancelled)
};

// What stood on the bus when an operation could not open the adapter in its
// application: nothing, an adapter another program holds, or an adapter in
// its loader state (0x0FFF, 0x0331) or in ISP mode (0x030B, 0x0332), which
// only a firmware update brings back.
enum class AdapterState { Usable, Absent, Busy, Loader, Isp };

// The exit status tolvar ends with: 0 passed, 1 other failure, 2 bad input,
// 3 no adapter, 4 target or adapter error, 5 verify mismatch, 6 firmware
// mismatch.
int exitStatusOf(Outcome outcome);
const char* outcomeName(Outcome outcome);

// How an operation on the adapter ended: the step (Step::Done when it
// passed), the adapter command of that step, the status code the adapter
// answered when a valid report came, the system error code otherwise, the
// outcome, and the text of the message that closed it ("" when none).
template <class Step>
struct OperationResult {
  OperationResult() = default;
  OperationResult(Step s, uint8_t c = 0, std::optional<uint16_t> st = std::nullopt, uint32_t e = 0)
      : step(s), command(c), status(st), error(e) {}
  Step step = Step::Busy;
  uint8_t command = 0;
  std::optional<uint16_t> status = std::nullopt;
  uint32_t error = 0;
  Outcome outcome = Outcome::Busy;
  AdapterState adapter = AdapterState::Usable;  // for a failed connection: what was found instead
  uint16_t adapterProductId = 0;               // the identity it was found in
  std::string message;
  bool passed() const { return step == Step::Done; }
  explicit operator bool() const { return passed(); }
  int exitStatus() const { return exitStatusOf(outcome); }
};

}  // namespace tolvar
