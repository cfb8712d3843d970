// FirmwarePromptDialog (dialog 169): offers the adapter firmware update,
// then animates while the update works and closes itself 50 ms after the
// download ended. The pictures are drawn here (nine animation frames and the
// final picture).
#pragma once
#include <QBasicTimer>
#include <QImage>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/qt/template_dialog.h"
#include "programmer/link/firmware_prompt.h"
#include "programmer/shell/programmer.h"

namespace tolvar::programmer::qt {

inline const QColor kPromptBackground{251, 209, 3};
inline const QColor kPromptTitleText{255, 0, 0};
inline constexpr int kPromptFrameX = 30, kPromptFrameY = 131, kPromptFrameSize = 41;

const tolvar::qt::DialogTemplate& firmwarePromptTemplate();
// The animation frames 0..8 (white is transparent) and the final picture.
const std::vector<QImage>& promptFrames();
const QImage& promptFinalPicture();

class FirmwarePromptDialog : public tolvar::qt::TemplateDialog {
 public:
  FirmwarePromptDialog(const Programmer& programmer, int mode, FirmwarePromptHost host, QWidget* parent = nullptr);
  ~FirmwarePromptDialog() override;

  // The prompt's window for the update (the end of its download).
  std::shared_ptr<FirmwarePromptWindow> window() const;
  // The end of the download, on the dialog's thread.
  void downloadEnded();
  bool started() const { return started_; }
  int runningTimer() const { return timerId_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  class Window;
  void onOk();
  void onCancel();
  int mode_;
  FirmwarePromptHost host_;
  bool started_ = false;
  int timerId_ = 0;  // 1 animation, 2 close, 0 none
  QBasicTimer timer_;
  std::string title_, progressText_;
  std::shared_ptr<Window> window_;
};

// Shows dialog 169 over a parent window.
class QtFirmwarePrompt : public FirmwarePrompt {
 public:
  QtFirmwarePrompt(const Programmer& programmer, FirmwarePromptHost host, QWidget* parent)
      : programmer_(programmer), host_(std::move(host)), parent_(parent) {}
  void show(int mode) override;

 private:
  const Programmer& programmer_;
  FirmwarePromptHost host_;
  QWidget* parent_;
};

}  // namespace tolvar::programmer::qt
