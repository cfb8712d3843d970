// What the commands on the target share (program, verify, read, erase): the
// programmer's core on a terminal, the adapter session, and Update Target's
// link sequence with the steps each command needs, ended with the exit
// status and the message that tell where it stopped.
#pragma once
#include <cstdint>
#include <ostream>
#include <span>
#include <string>

#include "cli/adapter_session.h"
#include "cli/options.h"
#include "hexedit/model/hex_model.h"
#include "programmer/ui/update_target.h"
#include "programmer/shell/programmer.h"

namespace tolvar::cli {

class TargetRunner {
 public:
  // name: "tolvar verify", for the messages. yes answers the prompts with OK.
  TargetRunner(std::ostream& out, std::ostream& err, const OutputOptions& output, bool yes, std::string name);

  programmer::Programmer& programmer() { return p_; }
  ConsoleView& view() { return view_; }
  ConsoleUi& ui() { return ui_; }

  // Opens the adapter and runs the steps on the loaded part. 0 when every
  // step passed, else the exit status, with what happened printed. image is
  // what a read-back difference is reported against.
  int run(const SessionOptions& session, const programmer::TargetSteps& steps, std::span<const uint8_t> image);
  // How the last run ended (what the read step read is in `read`).
  const programmer::UpdateTargetResult& result() const { return result_; }

  // A result note: "caption: text" on the output (a message event under
  // --json); nothing under --quiet.
  void passed(const std::string& text);

 private:
  std::string name_;
  std::ostream& err_;
  ConsoleUi ui_;
  hexedit::HexEditModel buffer_;
  ConsoleView view_;
  programmer::Programmer p_;
  programmer::UpdateTargetResult result_;
  bool terminal_;
  bool quiet_;
};

}  // namespace tolvar::cli
