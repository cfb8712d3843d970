// The firmware prompt (dialog 169) as the core sees it: the interface that
// CheckFirmware shows it through, the window it posts the start of the update
// with, and the animation that runs while the update works. The Qt dialog
// and a scripted prompt for tests and the command line implement it.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tolvar::programmer {

enum FirmwarePromptText : uint16_t {
  kTextPromptTitle = 1107,     // "Warning !"
  kTextPromptProgress = 1127,  // "Update firmware version, please wait for a while."
  kTextPromptMessage = 1131,   // "Unmatched firmware version on the Brisa. ..."
};
enum FirmwarePromptId : int {
  kPromptDialog = 169,
  kIdPromptOk = 1086,
  kIdPromptCancel = 1087,
  kIdPromptMessage = 1089,
  kIdPromptTitle = 1095,
  kIdPromptPicture = 1096,
};
inline constexpr int kPromptFrameCount = 9;
inline constexpr int kPromptAnimationMs = 100;
inline constexpr int kPromptCloseMs = 50;

// The animation state, program-wide: the frame index (0..8) and the dot count
// (0..10), which keeps its value from one prompt to the next.
struct PromptAnimation {
  int frame = 0;
  int dots = 0;

  struct Step {
    std::string message;  // the progress text with the dots
    bool titleShown;      // the title blinks
  };
  // One tick of the 100 ms timer.
  Step tick(const std::string& progressText);
  // The end of the download: the last frame.
  void downloadEnded() { frame = kPromptFrameCount - 1; }
};
PromptAnimation& promptAnimation();

// The prompt's window as the worker reaches it: the end of the download
// (the end of the download event). Safe from any thread, also after the window closed.
class FirmwarePromptWindow {
 public:
  virtual ~FirmwarePromptWindow() = default;
  virtual void postDownloadEnd() = 0;
};

// What the prompt asks of the main window.
struct FirmwarePromptHost {
  // Starts the update with the prompt's window.
  std::function<void(std::shared_ptr<FirmwarePromptWindow>)> startUpdate;
  // Cancel in loader mode ends the program (`WM_CLOSE` to the main window).
  std::function<void()> closeMainWindow;
};

class FirmwarePrompt {
 public:
  virtual ~FirmwarePrompt() = default;
  // Shows the prompt in a mode (0 normal, else loader), modally.
  virtual void show(int mode) = 0;
};

// A prompt without a window: answers OK or Cancel from a script (default
// Cancel) and does what the dialog does with the answer.
class ScriptedFirmwarePrompt : public FirmwarePrompt {
 public:
  explicit ScriptedFirmwarePrompt(FirmwarePromptHost host) : host_(std::move(host)) {}
  void show(int mode) override;
  void answerOk(bool ok) { answers_.push_back(ok); }

  std::vector<int> modes;  // every mode shown, in order
  // Ends of the download received by the windows of this prompt.
  std::shared_ptr<std::atomic<int>> downloadEnds = std::make_shared<std::atomic<int>>(0);

 private:
  FirmwarePromptHost host_;
  std::vector<bool> answers_;
};

}  // namespace tolvar::programmer
