// The message boxes of the core on a terminal: every box becomes a line, and
// the boxes that ask are answered from one table, by the policy of the
// command that runs and the flag that assents for the user (--yes,
// --truncate).
#pragma once
#include <ostream>
#include <string>

#include "platform/ui.h"

namespace tolvar::cli {

// How a kind of command answers the boxes that ask, and where their lines go.
enum class AnswerPolicy {
  // The adapter commands (program, verify, read, erase, offline, firmware):
  // --yes answers OK / Yes; without it Cancel / No, and a note says that a
  // prompt was declined. Information on the output, the rest on the error
  // stream; --quiet keeps only what is not information.
  Prompts,
  // The code-file commands (image, zpf): the truncation warning (OK /
  // Cancel) is answered with OK only under --truncate, every question with
  // No. All lines on the error stream.
  Loader,
  // The setup commands, which nobody watches: every box is answered with its
  // first button (OK / Yes). Error boxes on the error stream, the rest on
  // the output.
  Unattended,
};

// Where a policy prints a box.
enum class BoxRoute {
  InformationToOutput,  // information on the output, the rest on the error stream
  ErrorsToErrorStream,  // error boxes on the error stream, the rest on the output
  AllToErrorStream,
};

// One row of the answer table: the answer a policy gives to a box with these
// buttons, without and with its assenting flag.
struct AnswerRule {
  AnswerPolicy policy;
  Buttons buttons;
  Answer withoutFlag;
  Answer withFlag;
};

// One row of the policy table: where the lines go and whether a declined
// prompt is noted ("(answered No; --yes answers Yes)").
struct PolicyRule {
  AnswerPolicy policy;
  BoxRoute route;
  bool noteDeclined;
};

// The answer a policy gives; a box that does not ask (Buttons::Ok) is always
// answered with OK.
Answer policyAnswer(AnswerPolicy policy, Buttons buttons, bool flag);
const PolicyRule& policyRule(AnswerPolicy policy);

class ConsoleUi : public Ui {
 public:
  // prefix: the command's name ("tolvar zpf") put before each line, or
  // empty. Under --json each box is a message event instead of a line.
  ConsoleUi(std::ostream& out, std::ostream& err, AnswerPolicy policy, bool flag, bool quiet = false,
            std::string prefix = {})
      : out_(out), err_(err), policy_(policy), flag_(flag), quiet_(quiet), prefix_(std::move(prefix)) {}

  Answer messageBox(const MessageBox& box) override;
  void beep(Sound) override {}
  std::optional<std::string> openFile(const FileDialog&) override { return std::nullopt; }
  std::optional<std::string> saveFile(const FileDialog&) override { return std::nullopt; }
  std::optional<std::string> browseFolder(const std::string&) override { return std::nullopt; }

  // The error boxes shown so far.
  int errors() const { return errors_; }
  // Whether a prompt was answered Cancel / No.
  bool declined() const { return declined_; }

 private:
  std::ostream& out_;
  std::ostream& err_;
  AnswerPolicy policy_;
  bool flag_;
  bool quiet_;
  std::string prefix_;
  int errors_ = 0;
  bool declined_ = false;
};

}  // namespace tolvar::cli
