// The events of an operation on a terminal: each step named with its size
// ("program 32768 bytes"), its progress redrawn in place on a terminal
// ("program 16384/32768"), one line per step otherwise, progress events under
// --json; the messages through the command's Ui ("caption: text").
#pragma once
#include <cstdint>
#include <ostream>
#include <string>

#include "platform/ui.h"
#include "programmer/link/operation.h"

namespace tolvar::cli {

class TerminalRenderer : public programmer::EventSink {
 public:
  TerminalRenderer(Ui& ui, std::ostream& err, bool terminal, bool quiet = false)
      : ui_(ui), err_(err), terminal_(terminal), quiet_(quiet) {}
  void onEvent(const programmer::OperationEvent& event) override;
  // Ends a step still on the line.
  void finish();

 private:
  void started(const std::string& step, uint64_t total);
  void progress(const std::string& step, uint64_t done, uint64_t total);

  Ui& ui_;
  std::ostream& err_;
  bool terminal_;
  bool quiet_;
  bool open_ = false;
  int lastPercent_ = -1;
};

// What the firmware prompt says on a terminal, then how the command answers
// it (answerNote).
void printFirmwarePrompt(const std::string& title, const std::string& message, const std::string& answerNote,
                         std::ostream& err);

}  // namespace tolvar::cli
