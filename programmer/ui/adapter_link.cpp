#include "programmer/ui/adapter_link.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include "platform/adapter_environment.h"
#include "platform/qt/device_events.h"
#include "programmer/link/firmware_check.h"
#include "programmer/link/firmware_update_worker.h"
#include "programmer/link/programmer_sink.h"
#include "programmer/ui/firmware_prompt_dialog.h"
#include "programmer/ui/offline_mode_dialog.h"
#include "programmer/ui/programmer_dialog.h"

namespace tolvar::programmer::qt {

namespace {
constexpr uint16_t kTextCloseFailed = 1129;
constexpr uint16_t kTextResetFailed = 1130;
constexpr uint16_t kTextUpgraded = 1128;
constexpr uint32_t kUpgradedWaitMs = 3000;
constexpr uint32_t kWorkerEarlyEnd = 0x8100;  // our own: the worker ended without a result message
}  // namespace

AdapterLink::AdapterLink(ProgrammerDialog& dialog, Module* library, Clock& clock)
    : dialog_(dialog), library_(library), clock_(clock), context_(std::make_unique<QObject>()) {
  Programmer& p = dialog_.programmer();
  if (library_) {
    // The adapter the user chose (BRISA_ADAPTER), looked for at each
    // connection: adapters come and go while the window is open.
    SessionRequest request;
    request.selector = environmentSelector();
    request.library = library_;
    request.claim = false;
    SessionProblem problem;
    session_ = AdapterSession::open(request, &problem);
    if (session_) driver = session_->driver;
    image_ = fwu::FirmwareImage::fromModule(*library_);
  }
  presence_ = std::make_unique<AdapterPresence>(p, driver, [this](int mode) { return checkFirmware(mode); });
  FirmwarePromptHost host;
  host.startUpdate = [this](std::shared_ptr<FirmwarePromptWindow> w) { startUpdate(std::move(w)); };
  host.closeMainWindow = [this] { dialog_.close(); };
  prompt_ = std::make_unique<QtFirmwarePrompt>(p, host, &dialog_);

  targetServices_.driver = &driver;
  targetServices_.clock = &clock_;
  targetServices_.showPrompt = [this](int mode) { prompt_->show(mode); };
  targetServices_.updateRunning = [this] { return presence_->updateRunning != 0; };
  targetServices_.cancel = &cancel_;
  p.buttonHandlers[kIdUpdateTarget] = [this] { startUpdateTarget(); };

  OfflineModeServices offline;
  offline.driver = &driver;
  offline.clock = &clock_;
  offline.showPrompt = [this](int mode) { prompt_->show(mode); };
  offline.updateRunning = [this] { return presence_->updateRunning != 0; };
  offline.cancel = &cancel_;
  offline.askSettings = [this](OfflineModeForm& form) {
    OfflineModeDialog d(dialog_.programmer(), form, &dialog_);
    return d.run();
  };
  offlineMode_ = std::make_unique<OfflineMode>(p, offline);
  p.buttonHandlers[kIdUpdateProgrammer] = [this] { startUpdateProgrammer(); };
  // Closing the window cancels the operation.
  dialog_.onClose = [this] { cancelOperation(); };
}

void AdapterLink::onWindowThread(const std::function<void()>& f) {
  QMetaObject::invokeMethod(context_.get(), f, Qt::BlockingQueuedConnection);
}

namespace {
// The events of an operation on its thread, handed to the window model on
// the window's thread in their order; the operation does not wait for them.
// A cancelled operation shows no more messages.
class WindowSink : public EventSink {
 public:
  WindowSink(Programmer& p, const CancelToken& cancel, QObject* context)
      : p_(p), cancel_(cancel), context_(context) {}
  void onEvent(const OperationEvent& event) override {
    OperationEvent e = event;
    if (cancel_.cancelled()) e.text.clear();
    Programmer* p = &p_;
    QMetaObject::invokeMethod(context_, [p, e] { ProgrammerSink(*p).onEvent(e); }, Qt::QueuedConnection);
  }

 private:
  Programmer& p_;
  const CancelToken& cancel_;
  QObject* context_;
};
}  // namespace

void AdapterLink::runOperation(std::function<void(EventSink&)> work, std::function<void()> done) {
  if (operation_.joinable()) operation_.join();
  cancel_.reset();
  pendingDone_ = std::move(done);
  operationRunning_ = true;
  operation_ = std::thread([this, work = std::move(work)] {
    WindowSink sink(dialog_.programmer(), cancel_, context_.get());
    work(sink);
    QMetaObject::invokeMethod(context_.get(), [this] { finishOperation(); }, Qt::QueuedConnection);
  });
}

void AdapterLink::finishOperation() {
  if (!operationRunning_.load()) return;
  if (operation_.joinable()) operation_.join();
  auto done = std::move(pendingDone_);
  pendingDone_ = nullptr;
  // Events still queued are shown before the end.
  QCoreApplication::sendPostedEvents(context_.get(), QEvent::MetaCall);
  if (done) done();
  operationRunning_ = false;
}

void AdapterLink::cancelOperation() {
  cancel_.cancel();
  finishOperation();
}

void AdapterLink::startUpdateTarget() {
  Programmer& p = dialog_.programmer();
  if (p.operationBusy || operationRunning_) return;
  beginTargetOperation(p);
  auto job = std::make_shared<TargetJob>(targetJobOf(p, TargetSteps{}));
  auto result = std::make_shared<UpdateTargetResult>();
  runOperation(
      [this, job, result, &p](EventSink& sink) {
        *result = runUpdateTarget(
            *job, programmerPorts(p, &driver, &clock_, &sink, &cancel_, targetServices_.updateRunning));
      },
      [this, result, &p] { endTargetOperation(p, *result, targetServices_); });
}

void AdapterLink::startUpdateProgrammer() {
  Programmer& p = dialog_.programmer();
  if (operationRunning_) return;
  std::optional<OfflineJob> begun = offlineMode_->begin();
  if (!begun) return;
  auto job = std::make_shared<OfflineJob>(std::move(*begun));
  // Dialog 168 opens on the window's thread.
  job->confirmSettings = [this, ask = job->confirmSettings](OfflineSettings& settings) {
    bool ok = false;
    if (!cancel_.cancelled()) onWindowThread([&] { ok = ask(settings); });
    return ok;
  };
  auto result = std::make_shared<OfflineModeResult>();
  runOperation(
      [this, job, result, &p](EventSink& sink) {
        *result = runUpdateProgrammer(
            *job, programmerPorts(p, &driver, &clock_, &sink, &cancel_, offlineMode_->services().updateRunning));
      },
      [this, job, result] { offlineMode_->end(*job, *result); });
}

AdapterLink::~AdapterLink() {
  dialog_.onClose = nullptr;
  cancelOperation();
  watcher_.reset();  // no event after this
  if (worker_.joinable()) worker_.join();
}

bool AdapterLink::checkFirmware(int mode) {
  FirmwareCheckServices s{&driver, &clock_, [this](int m) { prompt_->show(m); }};
  return programmer::checkFirmware(dialog_.programmer(), s, mode);
}

void AdapterLink::start() {
  QTimer::singleShot(int(kProbeDelayMs), &dialog_, [this] { presence_->startupProbe(); });
  uint32_t error = 0;
  watcher_ = startDeviceWatcherOn(
      &dialog_,
      [this](const DeviceEvent& e) {
        if (e.kind == DeviceEvent::Kind::Arrival) presence_->onArrival(e.path);
        else presence_->onRemoval(e.path);
      },
      &error);
  presence_->registered(watcher_ != nullptr);
}

void AdapterLink::startUpdate(std::shared_ptr<FirmwarePromptWindow> promptWindow) {
  if (presence_->updateRunning != 0 || !image_) return;
  if (worker_.joinable()) worker_.join();  // the last one has ended: it posted its end
  FirmwareUpdateJob job;
  job.driver = &driver;
  job.clock = &clock_;
  job.image = &*image_;
  job.loaderMode = dialog_.programmer().loaderMode != 0;
  job.updateEvent = presence_->newUpdateEvent();
  job.deviceNotification = presence_->deviceNotification;
  job.updateRunning = &presence_->updateRunning;
  job.removalWaitMs = presence_->restartWaitMs;
  // The dialog outlives the worker (the destructor joins it first).
  job.postToMain = [this](uint32_t message, intptr_t lParam) {
    QMetaObject::invokeMethod(&dialog_, [this, message, lParam] { onWorkerMessage(message, lParam); },
                              Qt::QueuedConnection);
  };
  job.postToPrompt = [promptWindow](uint32_t message) {
    if (message == WM_FWU_DOWNLOAD_END) promptWindow->postDownloadEnd();
  };
  presence_->updateRunning = 1;
  worker_ = std::thread([job] {
    WorkerEnd end = runFirmwareUpdateWorker(job);
    if (end == WorkerEnd::NoAdapter || end == WorkerEnd::LoaderRefused || end == WorkerEnd::NoLoader ||
        end == WorkerEnd::DownloadFailed)
      job.postToMain(kWorkerEarlyEnd, intptr_t(end));
  });
}

void AdapterLink::onWorkerMessage(uint32_t message, intptr_t lParam) {
  Programmer& p = dialog_.programmer();
  switch (message) {
    case WM_FWU_PROGRESS:
      dialog_.drawProgress(int(lParam));
      return;
    case WM_FWU_RESET_AP_FAILED:
      p.messageBoxFromTexts(kTextResetFailed, kTextError, Icon::Error);
      break;
    case WM_FWU_CLOSE_FAILED:
      p.messageBoxFromTexts(kTextCloseFailed, kTextError, Icon::Error);
      break;
    case WM_FWU_NOT_BACK:
      p.ui.show(fwu::kNotBackText, p.text(kTextError), Icon::Error);
      break;
    case WM_FWU_DONE:
      p.panes[kIdPanePath].clear();
      dialog_.refresh();
      clock_.sleepMs(kUpgradedWaitMs);
      p.messageBoxFromTexts(kTextUpgraded, 1104, Icon::Information);
      p.loaderMode = 0;
      break;
    case kWorkerEarlyEnd: {
      WorkerEnd end = WorkerEnd(lParam);
      p.ui.show(end == WorkerEnd::NoAdapter       ? p.text(kTextNoAdapter)
                : end == WorkerEnd::LoaderRefused ? std::string(kLoaderRefusedText)
                : end == WorkerEnd::NoLoader      ? std::string(kNoLoaderText)
                                                  : std::string(kDownloadFailedText),
                p.text(kTextError), Icon::Error);
      break;
    }
    default:
      return;
  }
  presence_->updateRunning = 0;
}

}  // namespace tolvar::programmer::qt
