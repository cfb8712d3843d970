// How a line of positions looks while it runs and when it ends. On a
// terminal one line per position, redrawn in place, shows its round, its
// step and progress and its running count; elsewhere each step and each
// error comes as a line of its own, prefixed with the position's name. At
// the end, one line per position with its outcome, then the summary ("3
// passed, 1 failed: position SN0004 verify mismatch at 0x0000012C"). Under
// --json each event carries its position, each round's result is a
// "position" event, and the summary is the members of the closing result.
// Every call may come from any position's thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "cli/adapter_list.h"
#include "cli/line_runner.h"
#include "programmer/link/operation.h"

namespace tolvar::cli {

class LineBoard {
 public:
  struct Style {
    bool terminal = false;  // redraw in place
    bool quiet = false;     // errors and the summary only
    bool json = false;
    bool repeat = false;    // rounds follow each other: each round's outcome on a line
  };
  LineBoard(std::vector<AdapterEntry> adapters, std::vector<std::string> names, std::ostream& out, std::ostream& err,
            Style style);

  void event(size_t position, const programmer::OperationEvent& event);
  void roundStarted(size_t position, uint64_t round);
  // The position waits for its target to be changed (--repeat).
  void waiting(size_t position, const std::string& what);
  void result(size_t position, uint64_t round, const PositionResult& result);
  // The outcome lines and the summary; answers the exit status of the line.
  int finish();

  // "3 passed, 1 failed: position SN0004 verify mismatch at 0x0000012C"
  std::string summary() const;
  uint64_t passed() const { return passed_; }
  uint64_t failed() const { return failed_; }

  // The adapter facts of a position, as --json gives them.
  static std::vector<std::pair<std::string, std::string>> adapterFacts(const AdapterEntry& adapter);

 private:
  struct Line {
    std::string name;
    AdapterEntry adapter;
    uint64_t round = 0;
    std::string step;
    uint64_t done = 0, total = 0;
    std::string state;  // "waiting for a new target", "passed", "failed: ..."
    uint64_t passed = 0, failed = 0;
    std::string lastFailure;  // detail of the last failed round
    int worst = 0;            // most serious exit status of its rounds
  };
  std::string lineText(const Line& line) const;
  void redraw(bool force);
  void say(size_t position, const std::string& text, bool error);

  std::ostream& out_;
  std::ostream& err_;
  Style style_;
  std::vector<Line> lines_;
  mutable std::mutex mutex_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
  uint64_t passed_ = 0, failed_ = 0;
};

// The events of one position's operation, handed to the board.
class PositionSink : public programmer::EventSink {
 public:
  PositionSink(LineBoard& board, size_t position) : board_(board), position_(position) {}
  void onEvent(const programmer::OperationEvent& event) override { board_.event(position_, event); }

 private:
  LineBoard& board_;
  size_t position_;
};

}  // namespace tolvar::cli
