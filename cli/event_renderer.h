// The events of an operation on a terminal: each step named with its size
// ("program 32768 bytes"), its progress redrawn in place on a terminal
// ("program 16384/32768"), one line per step otherwise, progress events under
// --json; what the operation waits for with the seconds left, counted down in
// place on a terminal ("Waiting for Brisa in its loader (ISP mode): 57 s"),
// one line otherwise; the messages through the command's Ui ("caption: text").
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "platform/ui.h"
#include "programmer/link/operation.h"

namespace tolvar::cli {

class TerminalRenderer : public programmer::EventSink {
 public:
  TerminalRenderer(Ui& ui, std::ostream& err, bool terminal, bool quiet = false)
      : ui_(ui), err_(err), terminal_(terminal), quiet_(quiet) {}
  ~TerminalRenderer() override;
  void onEvent(const programmer::OperationEvent& event) override;
  // Ends a step or a count-down still on the line.
  void finish();

 private:
  void started(const std::string& step, uint64_t total);
  void progress(const std::string& step, uint64_t done, uint64_t total);
  void waiting(const std::string& what, uint32_t ms);
  void stopCountDown();
  void drawCountDown();

  Ui& ui_;
  std::ostream& err_;
  bool terminal_;
  bool quiet_;
  bool open_ = false;
  int lastPercent_ = -1;
  // The count-down of a wait: redrawn each second until the next event.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread ticker_;
  bool stopTicker_ = false;
  std::string waitText_;
  std::chrono::steady_clock::time_point waitUntil_;
};

// What the firmware prompt says on a terminal, then how the command answers
// it (answerNote).
void printFirmwarePrompt(const std::string& title, const std::string& message, const std::string& answerNote,
                         std::ostream& err);

}  // namespace tolvar::cli
