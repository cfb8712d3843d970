/*
 * Formats printf-style text, builds the plain and system-error boxes of Ui on its virtual
 * messageBox, and plays the user's part in ScriptedUi. Each scripted question is recorded and
 * takes the reply at the front of its queue, so replies must be queued in the order the questions
 * will come.
 */
#include "platform/ui.h"

#include <cstdarg>
#include <cstdio>

#include "platform/errors.h"

namespace tolvar {

std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // Measuring uses up an argument list, so it gets a copy and ap stays fresh for the writing pass.
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // One byte more for the NUL that vsnprintf writes: "abc" gives n = 3, a buffer of 4, then a
    // string of 3.
    out.resize(size_t(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    out.resize(size_t(n));
  }
  va_end(ap);
  return out;
}

void Ui::systemErrorBox(uint32_t code) {
  MessageBox box;
  box.text = errorMessage(code);
  box.caption = format("Error Code = 0x%08X", code);
  box.icon = Icon::Error;
  box.owned = false;
  messageBox(box);
}

Answer Ui::show(const std::string& text, const std::string& caption, Icon icon, bool owned) {
  MessageBox box;
  box.text = text;
  box.caption = caption;
  box.icon = icon;
  box.owned = owned;
  return messageBox(box);
}

namespace {

Answer firstButton(Buttons b) {
  switch (b) {
    case Buttons::Ok:
    case Buttons::OkCancel: return Answer::Ok;
    case Buttons::YesNo:
    case Buttons::YesNoCancel: return Answer::Yes;
  }
  return Answer::Ok;
}

}  // namespace

Answer ScriptedUi::messageBox(const MessageBox& box) {
  if (onBox) onBox(box);
  Answer a = firstButton(box.buttons);
  // A queued answer is taken as it is, even if the box has no such button.
  if (!answers_.empty()) {
    a = answers_.front();
    answers_.erase(answers_.begin());
  }
  boxes.push_back({box, a});
  return a;
}

void ScriptedUi::beep(Sound sound) { beeps.push_back(sound); }

std::optional<std::string> ScriptedUi::openFile(const FileDialog& dialog) {
  fileDialogs.push_back(dialog);
  // An empty queue and a queued nullopt both read as a cancelled dialog.
  if (files_.empty()) return std::nullopt;
  auto f = files_.front();
  files_.erase(files_.begin());
  return f;
}

// Open, save and folder dialogs share one queue and one record.
std::optional<std::string> ScriptedUi::saveFile(const FileDialog& dialog) { return openFile(dialog); }

std::optional<std::string> ScriptedUi::browseFolder(const std::string& title) {
  FileDialog d;
  d.title = title;
  return openFile(d);
}

}  // namespace tolvar
