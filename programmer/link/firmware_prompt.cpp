/*
 * Steps the prompt's dot, title and picture animation, and plays scripted OK or Cancel answers
 * against the host callbacks without a window.
 */
#include "programmer/link/firmware_prompt.h"

namespace tolvar::programmer {

// Eleven ticks show 0 to 10 dots, then the count restarts; the frame wraps from 8 to 1, never back
// to 0.
PromptAnimation::Step PromptAnimation::tick(const std::string& progressText) {
  Step step{progressText + std::string(size_t(dots), '.'), false};
  ++dots;
  if (++frame > kPromptFrameCount - 1) frame = 1;
  step.titleShown = dots % 2 == 1;
  if (dots > 10) dots = 0;
  return step;
}

PromptAnimation& promptAnimation() {
  static PromptAnimation animation;
  return animation;
}

namespace {
struct CountingWindow : FirmwarePromptWindow {
  // Shared, so a late post still has a counter after the prompt is gone.
  std::shared_ptr<std::atomic<int>> count;
  explicit CountingWindow(std::shared_ptr<std::atomic<int>> c) : count(std::move(c)) {}
  void postDownloadEnd() override { ++*count; }
};
}  // namespace

void ScriptedFirmwarePrompt::show(int mode) {
  modes.push_back(mode);
  bool ok = false;
  if (!answers_.empty()) {
    ok = answers_.front();
    answers_.erase(answers_.begin());
  }
  if (ok) {
    if (host_.startUpdate) host_.startUpdate(std::make_shared<CountingWindow>(downloadEnds));
    return;
  }
  if (mode != 0 && host_.closeMainWindow) host_.closeMainWindow();
}

}  // namespace tolvar::programmer
