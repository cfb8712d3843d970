/*
 * Turns message boxes into lines or JSON messages and answers them without waiting for anybody.
 * Two constant tables decide the behaviour: one gives the route of the text by policy, the other
 * the answer by policy, buttons and flag. messageBox prints first and answers afterwards, and it
 * keeps the error count and the declined mark for the command to read when the work is over.
 */
#include "cli/console_ui.h"

#include "cli/report.h"

namespace tolvar::cli {

namespace {

// A policy needs a row here for each set of buttons that asks; a combination without a row falls
// through to OK in policyAnswer.
constexpr AnswerRule kAnswerRules[] = {
    {AnswerPolicy::Prompts, Buttons::OkCancel, Answer::Cancel, Answer::Ok},
    {AnswerPolicy::Prompts, Buttons::YesNo, Answer::No, Answer::Yes},
    {AnswerPolicy::Prompts, Buttons::YesNoCancel, Answer::No, Answer::Yes},
    {AnswerPolicy::Loader, Buttons::OkCancel, Answer::Cancel, Answer::Ok},
    {AnswerPolicy::Loader, Buttons::YesNo, Answer::No, Answer::No},
    {AnswerPolicy::Loader, Buttons::YesNoCancel, Answer::No, Answer::No},
    {AnswerPolicy::Unattended, Buttons::OkCancel, Answer::Ok, Answer::Ok},
    {AnswerPolicy::Unattended, Buttons::YesNo, Answer::Yes, Answer::Yes},
    {AnswerPolicy::Unattended, Buttons::YesNoCancel, Answer::Yes, Answer::Yes},
};

constexpr PolicyRule kPolicyRules[] = {
    {AnswerPolicy::Prompts, BoxRoute::InformationToOutput, true},
    {AnswerPolicy::Loader, BoxRoute::AllToErrorStream, false},
    {AnswerPolicy::Unattended, BoxRoute::ErrorsToErrorStream, false},
};

const char* answerName(Answer answer) {
  switch (answer) {
    case Answer::Ok: return "OK";
    case Answer::Cancel: return "Cancel";
    case Answer::Yes: return "Yes";
    case Answer::No: return "No";
  }
  return "?";
}

const char* level(Icon icon) {
  return icon == Icon::Information ? "information" : icon == Icon::Warning ? "warning" : "error";
}

}  // namespace

Answer policyAnswer(AnswerPolicy policy, Buttons buttons, bool flag) {
  for (const AnswerRule& rule : kAnswerRules)
    if (rule.policy == policy && rule.buttons == buttons) return flag ? rule.withFlag : rule.withoutFlag;
  return Answer::Ok;
}

const PolicyRule& policyRule(AnswerPolicy policy) {
  for (const PolicyRule& rule : kPolicyRules)
    if (rule.policy == policy) return rule;
  return kPolicyRules[0];
}

Answer ConsoleUi::messageBox(const MessageBox& box) {
  const PolicyRule& rule = policyRule(policy_);
  // Counted before the output is chosen, so the count does not depend on --json or the route.
  if (box.icon == Icon::Error) ++errors_;
  bool toOutput = false;
  switch (rule.route) {
    case BoxRoute::InformationToOutput: toOutput = box.icon == Icon::Information; break;
    case BoxRoute::ErrorsToErrorStream: toOutput = box.icon != Icon::Error; break;
    case BoxRoute::AllToErrorStream: break;
  }
  if (Report::get().json()) {
    Report::get().message(box.caption, box.text, level(box.icon));
  } else if (!quiet_ || box.icon != Icon::Information) {
    std::ostream& to = toOutput ? out_ : err_;
    if (!prefix_.empty()) to << prefix_ << ": ";
    to << (box.caption.empty() ? "" : box.caption + ": ") << box.text << "\n";
  }
  const Answer answer = policyAnswer(policy_, box.buttons, flag_);
  // The mark is never reset, so one refusal holds for the object's lifetime. Loader answers
  // questions with No even with its flag, so declined() can be true under --truncate as well.
  if (answer == Answer::Cancel || answer == Answer::No) {
    declined_ = true;
    if (rule.noteDeclined)
      err_ << "(answered " << answerName(answer) << "; --yes answers "
           << answerName(policyAnswer(policy_, box.buttons, true)) << ")\n";
  }
  return answer;
}

}  // namespace tolvar::cli
