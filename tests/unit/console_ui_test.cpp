// tolvar-test-libs: tolvar_console_ui
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/console_ui.h"

namespace tolvar::cli {
namespace {

// What each kind of command does with each box: the answer, where the line
// goes, and whether a declined prompt is noted. These are the answers the
// commands' --help promises (--yes, --truncate) and the setup's unattended
// run relies on.
struct Case {
  const char* name;
  AnswerPolicy policy;
  // Stands for --yes in the Prompts rows and for --truncate in the Loader rows; the Unattended
  // rows leave it false.
  bool flag;
  Icon icon;
  Buttons buttons;
  Answer answer;
  // The line goes to one stream only, so false means the error stream and an empty output.
  bool onOutput;
  const char* note;  // on the error stream after the line, or empty
};

// The same warning with OK and Cancel is answered differently by each policy. Prompts and Loader
// cancel unless their flag is set, while Unattended agrees. The Loader flag covers OK / Cancel but
// not a Yes / No question, and Loader keeps the output stream free even of information.
const Case kCases[] = {
    {"program: a result", AnswerPolicy::Prompts, false, Icon::Information, Buttons::Ok, Answer::Ok, true, ""},
    {"program: an error", AnswerPolicy::Prompts, false, Icon::Error, Buttons::Ok, Answer::Ok, false, ""},
    {"program: a prompt without --yes", AnswerPolicy::Prompts, false, Icon::Warning, Buttons::OkCancel,
     Answer::Cancel, false, "(answered Cancel; --yes answers OK)\n"},
    {"program: a prompt under --yes", AnswerPolicy::Prompts, true, Icon::Warning, Buttons::OkCancel, Answer::Ok,
     false, ""},
    {"program: a question without --yes", AnswerPolicy::Prompts, false, Icon::Question, Buttons::YesNo, Answer::No,
     false, "(answered No; --yes answers Yes)\n"},
    {"program: a three-way question under --yes", AnswerPolicy::Prompts, true, Icon::Question, Buttons::YesNoCancel,
     Answer::Yes, false, ""},
    {"image: the truncation warning", AnswerPolicy::Loader, false, Icon::Warning, Buttons::OkCancel, Answer::Cancel,
     false, ""},
    {"image: the truncation warning under --truncate", AnswerPolicy::Loader, true, Icon::Warning, Buttons::OkCancel,
     Answer::Ok, false, ""},
    {"zpf: a question, even under --truncate", AnswerPolicy::Loader, true, Icon::Question, Buttons::YesNo, Answer::No,
     false, ""},
    {"zpf: information goes to the error stream too", AnswerPolicy::Loader, false, Icon::Information, Buttons::Ok,
     Answer::Ok, false, ""},
    {"setup: a question is answered Yes", AnswerPolicy::Unattended, false, Icon::Question, Buttons::YesNo,
     Answer::Yes, true, ""},
    {"setup: OK / Cancel is answered OK", AnswerPolicy::Unattended, false, Icon::Warning, Buttons::OkCancel,
     Answer::Ok, true, ""},
    {"setup: an error", AnswerPolicy::Unattended, false, Icon::Error, Buttons::Ok, Answer::Ok, false, ""},
};

TEST(ConsoleUi, AnswersAndRoutesEachBoxByThePolicyTable) {
  for (const Case& c : kCases) {
    std::ostringstream out, err;
    // A new object for each row, so that declined() and errors() speak of this one box.
    ConsoleUi ui(out, err, c.policy, c.flag);
    MessageBox box;
    box.caption = "Caption";
    box.text = "Text";
    box.icon = c.icon;
    box.buttons = c.buttons;
    EXPECT_EQ(ui.messageBox(box), c.answer) << c.name;
    const std::string line = "Caption: Text\n";
    EXPECT_EQ(out.str(), c.onOutput ? line : "") << c.name;
    // Also fixes the order: the box's line first, then the note about the answer.
    EXPECT_EQ(err.str(), (c.onOutput ? "" : line) + c.note) << c.name;
    // Follows the answer, not the note: a Loader row that cancels counts as declined although it
    // prints no note.
    EXPECT_EQ(ui.declined(), c.answer == Answer::Cancel || c.answer == Answer::No) << c.name;
    EXPECT_EQ(ui.errors(), c.icon == Icon::Error ? 1 : 0) << c.name;
  }
}

TEST(ConsoleUi, QuietKeepsOnlyWhatIsNoInformationAndThePrefixLeadsEachLine) {
  std::ostringstream out, err;
  // The last two arguments are the quiet switch and the prefix.
  ConsoleUi ui(out, err, AnswerPolicy::Prompts, false, true, "tolvar program");
  // Without quiet, information under this policy goes to the output stream, as in the first row of
  // the table. Here it has to vanish from both streams.
  ui.show("Update Target ok !", "", Icon::Information);
  ui.show("Erase failed !", "Error occured !", Icon::Error);
  EXPECT_EQ(out.str(), "");
  // show() takes the text before the caption, but the caption is printed first, after the prefix.
  EXPECT_EQ(err.str(), "tolvar program: Error occured !: Erase failed !\n");
}

}  // namespace
}  // namespace tolvar::cli
