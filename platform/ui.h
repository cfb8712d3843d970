// The Ui port: everything the core shows to or asks of the user. The Qt
// implementation shows real dialogs; tests answer through ScriptedUi.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvar {

enum class Icon { None, Error, Warning, Information, Question };
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
// Answer values as the Windows message box numbers them.
enum class Answer { Ok = 1, Cancel = 2, Yes = 6, No = 7 };
enum class Sound { Default, Error, Question, Exclamation, Information };

struct MessageBox {
  std::string text;
  std::string caption;
  Icon icon = Icon::None;
  Buttons buttons = Buttons::Ok;
  int defaultButton = 0;  // 0 = first button, 1 = second, ...
  bool owned = true;      // false: a box without an owner window
};

struct FileDialog {
  std::string title;
  std::string initialPath;  // folder or file name offered first
  // Filter pairs: description, patterns separated by ';'.
  std::vector<std::pair<std::string, std::string>> filters;
  std::string defaultExtension;  // save dialogs: appended when the name has none
  bool confirmOverwrite = false;  // save dialogs
  bool mustExist = false;         // open dialogs
};

class Ui {
 public:
  virtual ~Ui() = default;
  virtual Answer messageBox(const MessageBox& box) = 0;
  virtual void beep(Sound sound) = 0;
  // Each answers the chosen path, or none when the user cancelled.
  virtual std::optional<std::string> openFile(const FileDialog& dialog) = 0;
  virtual std::optional<std::string> saveFile(const FileDialog& dialog) = 0;
  virtual std::optional<std::string> browseFolder(const std::string& title) = 0;

  // The system-error box: the code's message text under the caption
  // "Error Code = 0x%08X", error icon, no owner.
  void systemErrorBox(uint32_t code);
  // A plain box with an OK button.
  Answer show(const std::string& text, const std::string& caption, Icon icon = Icon::None, bool owned = true);
};

// Formats like printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A Ui for tests and the command line: records every box and beep and
// answers from a script (default: the first button, i.e. OK / Yes).
class ScriptedUi : public Ui {
 public:
  struct Shown {
    MessageBox box;
    Answer answer;
  };
  Answer messageBox(const MessageBox& box) override;
  void beep(Sound sound) override;
  std::optional<std::string> openFile(const FileDialog& dialog) override;
  std::optional<std::string> saveFile(const FileDialog& dialog) override;
  std::optional<std::string> browseFolder(const std::string& title) override;

  // Queues answers for the next boxes / dialogs; none = cancel.
  void answer(Answer a) { answers_.push_back(a); }
  void answerFile(std::optional<std::string> path) { files_.push_back(std::move(path)); }

  std::vector<Shown> boxes;
  std::vector<Sound> beeps;
  std::vector<FileDialog> fileDialogs;
  // Called before a box is answered (lets a test inspect state mid-flow).
  std::function<void(const MessageBox&)> onBox;

 private:
  std::vector<Answer> answers_;
  std::vector<std::optional<std::string>> files_;
};

}  // namespace tolvar
