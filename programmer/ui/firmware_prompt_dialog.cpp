/*
 * Shows the frameless update prompt, asks the host to start the update on OK and animates until
 * the end is reported. The update gets a shared Window instead of the dialog; its
 * postDownloadEnd() queues downloadEnded() on the dialog's thread. One timer serves two phases,
 * told apart by timerId_: 1 animates, 2 closes the dialog, 0 means stopped. Frame number and
 * message come from promptAnimation(), which lives outside the dialog.
 */
#include "programmer/ui/firmware_prompt_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTimerEvent>
#include <algorithm>
#include <cmath>

namespace tolvar::programmer::qt {

using tolvar::qt::ControlKind;
using tolvar::qt::DialogTemplate;

namespace {

DialogTemplate makeFirmwarePrompt() {
  using K = ControlKind;
  // The picture overlaps the Cancel button; this works because onOk() hides both buttons before
  // the update's end shows the picture.
  return DialogTemplate{kPromptDialog, "", "Tahoma", 9, 230, 136,
                    {
                        {kIdPromptTitle, K::Static, "Warning !", 0, 4, 230, 34, tolvar::qt::kCenter},
                        {kIdPromptMessage, K::Static, "", 12, 42, 206, 26},
                        {kIdPromptOk, K::DefPushButton, "Ok", 100, 112, 50, 14},
                        {kIdPromptCancel, K::PushButton, "Cancel", 160, 112, 50, 14},
                        {kIdPromptPicture, K::Bitmap, "", 170, 86, 40, 40, tolvar::qt::kHidden},
                    }};
}

// Frame 0: the adapter at rest, eight grey beads. Frames 1..8: one bead lit
// and a fading trail behind it, going round.
QImage drawFrame(int index) {
  QImage image(kPromptFrameSize, kPromptFrameSize, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF centre(20.5, 20.5);
  for (int bead = 0; bead < 8; ++bead) {
    // Bead 0 sits at the top, and as y grows downwards the beads run clockwise in steps of 45
    // degrees: bead 2 is on the right, at (34.5, 20.5).
    const double angle = (bead * 45.0 - 90.0) * M_PI / 180.0;
    const QPointF at = centre + QPointF(std::cos(angle), std::sin(angle)) * 14.0;
    QColor colour(150, 150, 150);
    if (index > 0) {
      // Adding 8 keeps the remainder from going negative. In frame 1, bead 0 gives 0 and is lit,
      // bead 7 gives 1 and follows it in the trail, and bead 1 gives 7 and stays grey.
      const int behind = ((index - 1) - bead + 8) % 8;  // 0 = the lit bead
      if (behind < 4) colour = QColor::fromHsv(0, 255 - behind * 55, 200 - behind * 20);
    }
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(colour);
    p.drawEllipse(at, 4.5, 4.5);
  }
  p.setBrush(QColor(40, 40, 40));
  p.drawRoundedRect(QRectF(15, 15, 11, 11), 2, 2);  // the chip in the middle
  return image;
}

// Replaces white with transparency (the image list's mask colour).
QImage masked(QImage image) {
  // Only exact white is replaced; the blended pixels that antialiasing leaves at the edges stay as
  // they are.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) == qRgb(255, 255, 255)) image.setPixel(x, y, qRgba(0, 0, 0, 0));
  return image;
}

}  // namespace

const DialogTemplate& firmwarePromptTemplate() {
  static const DialogTemplate d = makeFirmwarePrompt();
  return d;
}

const std::vector<QImage>& promptFrames() {
  // The frames are drawn once, on the first call, and then shared by later prompts.
  static const std::vector<QImage> frames = [] {
    std::vector<QImage> f;
    for (int i = 0; i < kPromptFrameCount; ++i) f.push_back(masked(drawFrame(i)));
    return f;
  }();
  return frames;
}

const QImage& promptFinalPicture() {
  static const QImage picture = [] {
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(QColor(0, 160, 60));
    p.drawEllipse(QRectF(2, 2, 44, 44));
    QPainterPath tick;
    tick.moveTo(13, 25);
    tick.lineTo(21, 33);
    tick.lineTo(35, 15);
    p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
    return image;
  }();
  return picture;
}

// The window the worker posts to; forgets the dialog when it goes.
class FirmwarePromptDialog::Window : public FirmwarePromptWindow {
 public:
  explicit Window(FirmwarePromptDialog* d) : dialog_(d) {}
  void postDownloadEnd() override {
    // The lock is held until the call is queued, so the dialog's destructor waits in forget() and
    // the pointer stays valid here. If the dialog goes afterwards, Qt drops the queued call,
    // because the dialog is its context object.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!dialog_) return;
    FirmwarePromptDialog* d = dialog_;
    QMetaObject::invokeMethod(d, [d] { d->downloadEnded(); }, Qt::QueuedConnection);
  }
  void forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    dialog_ = nullptr;
  }

 private:
  std::mutex mutex_;
  FirmwarePromptDialog* dialog_;
};

FirmwarePromptDialog::FirmwarePromptDialog(const Programmer& programmer, int mode, FirmwarePromptHost host,
                                           QWidget* parent)
    : TemplateDialog(firmwarePromptTemplate(), parent), mode_(mode), host_(std::move(host)),
      window_(std::make_shared<Window>(this)) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kPromptBackground);
  setPalette(pal);

  title_ = programmer.text(kTextPromptTitle);
  progressText_ = programmer.text(kTextPromptProgress);  // shown once the update runs
  auto* title = as<QLabel>(kIdPromptTitle);
  // "Impact" when the system has it; else a narrow bold face of the same
  // build, never the symbol font a bare fallback may pick.
  QFont impact;
  impact.setFamilies({"Impact", "Liberation Sans Narrow", "Nimbus Sans Narrow", "Liberation Sans"});
  impact.setPixelSize(48);
  impact.setWeight(QFont::DemiBold);  // 600
  title->setFont(impact);
  title->setAutoFillBackground(true);
  QPalette tp = title->palette();
  tp.setColor(QPalette::Window, Qt::black);
  tp.setColor(QPalette::WindowText, kPromptTitleText);
  title->setPalette(tp);
  title->setAlignment(Qt::AlignCenter);
  title->setText(QString::fromStdString(title_));

  auto* message = as<QLabel>(kIdPromptMessage);
  QFont arial;
  arial.setFamilies({"Arial", "Liberation Sans"});
  arial.setPixelSize(16);
  arial.setWeight(QFont::DemiBold);
  message->setFont(arial);
  message->setWordWrap(true);
  message->setAutoFillBackground(true);
  QPalette mp = message->palette();
  mp.setColor(QPalette::Window, kPromptBackground);
  mp.setColor(QPalette::WindowText, Qt::black);
  message->setPalette(mp);
  message->setText(QString::fromStdString(programmer.text(kTextPromptMessage)));

  // Without these texts the buttons keep the template's captions.
  if (auto t = programmer.findText(1142)) applyCaption(kIdPromptOk, *t);
  if (auto t = programmer.findText(1143)) applyCaption(kIdPromptCancel, *t);
  auto* picture = as<QLabel>(kIdPromptPicture);
  picture->setPixmap(QPixmap::fromImage(promptFinalPicture()));
  picture->setAlignment(Qt::AlignCenter);
  picture->hide();

  // The animation state is not the dialog's own, so without this reset the prompt could open on a
  // frame left by an earlier one.
  promptAnimation().frame = 0;
  onCommand(kIdPromptOk, [this] { onOk(); });
  onCommand(kIdPromptCancel, [this] { onCancel(); });
}

// Whoever still holds the shared window may report the end later; after forget() that report does
// nothing.
FirmwarePromptDialog::~FirmwarePromptDialog() { window_->forget(); }

std::shared_ptr<FirmwarePromptWindow> FirmwarePromptDialog::window() const { return window_; }

void FirmwarePromptDialog::onOk() {
  // A second OK must not ask for a second update.
  if (started_) return;
  timer_.start(kPromptAnimationMs, this);
  timerId_ = 1;
  control(kIdPromptOk)->hide();
  control(kIdPromptCancel)->hide();
  started_ = true;
  // The update is asked for: it starts once this handler returned, also
  // when the prompt is closed before that (Escape right after OK).
  auto start = host_.startUpdate;
  std::shared_ptr<FirmwarePromptWindow> w = window();
  // The context is the parent or the application, not the dialog, since Qt would drop the call
  // together with a destroyed dialog. For the same reason the lambda captures copies and not this.
  QObject* context = parentWidget() ? static_cast<QObject*>(parentWidget()) : qApp;
  QMetaObject::invokeMethod(context, [start, w] { if (start) start(w); }, Qt::QueuedConnection);
}

void FirmwarePromptDialog::onCancel() {
  // In any mode but 0, refusing the update also closes the main window. The call is queued, so it
  // runs after this handler has returned.
  if (mode_ != 0 && host_.closeMainWindow) {
    auto close = host_.closeMainWindow;
    QMetaObject::invokeMethod(parentWidget() ? static_cast<QObject*>(parentWidget()) : qApp, [close] { close(); },
                              Qt::QueuedConnection);
  }
  reject();
}

void FirmwarePromptDialog::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_.timerId()) return TemplateDialog::timerEvent(event);
  // The closing phase: the timer is stopped first, so the dialog is closed once.
  if (timerId_ == 2) {
    timer_.stop();
    timerId_ = 0;
    reject();  // WM_CLOSE to the dialog itself
    return;
  }
  PromptAnimation::Step step = promptAnimation().tick(progressText_);
  setControlText(kIdPromptMessage, QString::fromStdString(step.message));
  setControlText(kIdPromptTitle, step.titleShown ? QString::fromStdString(title_) : QString());
  update(QRect(kPromptFrameX, kPromptFrameY, 50, 50));
}

// Runs on the dialog's thread. The title is set again because the last animation step may have
// blanked it. If OK had started the timer, it is restarted with the closing delay and its next
// event closes the prompt; with no timer running, nothing here closes it.
void FirmwarePromptDialog::downloadEnded() {
  promptAnimation().downloadEnded();
  repaint();
  setControlText(kIdPromptTitle, QString::fromStdString(title_));
  control(kIdPromptPicture)->show();
  if (timerId_ != 0) {
    timer_.start(kPromptCloseMs, this);
    timerId_ = 2;
  }
}

void FirmwarePromptDialog::paintEvent(QPaintEvent* event) {
  TemplateDialog::paintEvent(event);
  QPainter p(this);
  const auto& frames = promptFrames();
  // Keeps the index inside the list whatever the shared animation state holds.
  int index = std::clamp(promptAnimation().frame, 0, int(frames.size()) - 1);
  p.drawImage(kPromptFrameX, kPromptFrameY, frames[size_t(index)]);
}

void QtFirmwarePrompt::show(int mode) {
  // The dialog lives only for this call: exec() blocks until it is closed, then the destructor
  // detaches the window.
  FirmwarePromptDialog dialog(programmer_, mode, host_, parent_);
  dialog.exec();
}

}  // namespace tolvar::programmer::qt
