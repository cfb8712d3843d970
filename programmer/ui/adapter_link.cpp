/*
 * Connects the main window to the adapter and runs its long operations on a worker thread, one at
 * a time. A start method prepares a job on the window's thread, runOperation runs the work on the
 * worker, and finishOperation joins it and runs the end step on the window's thread. Progress
 * events cross over through WindowSink as calls queued on context_. The operations share cancel_,
 * operationRunning_ and pendingDone_, so a start method returns early while another operation
 * runs.
 */
#include "programmer/ui/adapter_link.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include "platform/adapter_environment.h"
#include "platform/qt/device_events.h"
#include "programmer/link/adapter_firmware_update.h"
#include "programmer/ui/firmware_check.h"
#include "programmer/ui/programmer_sink.h"
#include "programmer/ui/firmware_prompt_dialog.h"
#include "programmer/ui/offline_mode_dialog.h"
#include "programmer/ui/programmer_dialog.h"

namespace tolvar::programmer::qt {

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
  // The callback reads prompt_ when it is called, not now, because prompt_ is created only after
  // presence_.
  presence_ = std::make_unique<AdapterPresence>(p, driver, [this](int mode) { return checkFirmware(mode); });
  FirmwarePromptHost host;
  host.startUpdate = [this](std::shared_ptr<FirmwarePromptWindow> w) { startUpdate(std::move(w)); };
  host.closeMainWindow = [this] { dialog_.close(); };
  prompt_ = std::make_unique<QtFirmwarePrompt>(p, host, &dialog_);

  // The services hold addresses of this object's members, so they must not be used after it is
  // destroyed.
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

// Call this only from another thread: a blocking queued call to the caller's own thread deadlocks.
// Since it returns after f has run, f may capture locals by reference.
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
    // Only the text is dropped; the event itself still reaches the window model, so its kind and
    // step are not lost.
    if (cancel_.cancelled()) e.text.clear();
    // The queued call captures this pointer and a copy of the event, not the sink, which lives on
    // the worker's stack and may be gone when the call runs.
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
  // Assigning to a std::thread that is still joinable terminates the program, so an earlier worker
  // is joined first.
  if (operation_.joinable()) operation_.join();
  // Must come before the new thread starts, or a cancel of the previous operation would stop this
  // one.
  cancel_.reset();
  pendingDone_ = std::move(done);
  operationRunning_ = true;
  operation_ = std::thread([this, work = std::move(work)] {
    WindowSink sink(dialog_.programmer(), cancel_, context_.get());
    work(sink);
    // Queued on the same context as the events and after them, so the end step cannot overtake the
    // last progress event.
    QMetaObject::invokeMethod(context_.get(), [this] { finishOperation(); }, Qt::QueuedConnection);
  });
}

void AdapterLink::finishOperation() {
  // cancelOperation also comes here when nothing is running, and there is then nothing to join or
  // end.
  if (!operationRunning_.load()) return;
  // When the worker's own queued call leads here, the work is already over and the join is short;
  // after a cancel it blocks the window's thread until work returns.
  if (operation_.joinable()) operation_.join();
  // Taken out before the queue is drained below: after a cancel, the worker's queued
  // finishOperation can run nested inside that drain, and it must find no end step left to run a
  // second time.
  auto done = std::move(pendingDone_);
  pendingDone_ = nullptr;
  // Events still queued are shown before the end.
  QCoreApplication::sendPostedEvents(context_.get(), QEvent::MetaCall);
  // The end may start the next operation (the firmware prompt of a
  // mismatch): this one is over before it runs.
  operationRunning_ = false;
  if (done) done();
}

void AdapterLink::cancelOperation() {
  // The token is set before the event, so an update woken from its wait finds the cancel already
  // in place. The end step still runs through finishOperation, which lets it restore the window's
  // state.
  cancel_.cancel();
  // A firmware update waiting for a device change ends its wait now.
  if (presence_ && presence_->updateEvent) presence_->updateEvent->set();
  finishOperation();
}

void AdapterLink::startUpdateTarget() {
  Programmer& p = dialog_.programmer();
  if (p.operationBusy || operationRunning_) return;
  beginTargetOperation(p);
  auto job = std::make_shared<TargetJob>(targetJobOf(p, TargetSteps{}));
  // Shared by both lambdas: the worker writes it, and the end step reads it only after the join,
  // so it needs no lock.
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
  // Detached first so that closing the dialog no longer calls into this object. cancelOperation
  // then joins the worker while the members it uses still exist; the end step may run here, so
  // dialog_ must still be alive.
  dialog_.onClose = nullptr;
  cancelOperation();
  watcher_.reset();  // no event after this
}

bool AdapterLink::checkFirmware(int mode) {
  FirmwareCheckServices s{&driver, &clock_, [this](int m) { prompt_->show(m); }};
  // The qualified name selects the free function; without it the call would find this member
  // instead.
  return programmer::checkFirmware(dialog_.programmer(), s, mode);
}

void AdapterLink::start() {
  // With dialog_ as the timer's context, the probe runs on the dialog's thread and is dropped if
  // the dialog is destroyed first.
  QTimer::singleShot(int(kProbeDelayMs), &dialog_, [this] { presence_->startupProbe(); });
  uint32_t error = 0;
  watcher_ = startDeviceWatcherOn(
      &dialog_,
      [this](const DeviceEvent& e) {
        if (e.kind == DeviceEvent::Kind::Arrival) presence_->onArrival(e.path);
        else presence_->onRemoval(e.path);
      },
      &error);
  // Tells presence_ whether the watcher could be created, since without one no arrival or removal
  // is reported.
  presence_->registered(watcher_ != nullptr);
}

void AdapterLink::startUpdate(std::shared_ptr<FirmwarePromptWindow> promptWindow) {
  Programmer& p = dialog_.programmer();
  if (presence_->updateRunning != 0 || operationRunning_ || !image_) return;
  auto job = std::make_shared<FirmwareUpdateJob>();
  // Points into image_, which must therefore stay unchanged until the operation has ended.
  job->image = &*image_;
  job->loaderMode = p.loaderMode != 0;
  job->updateEvent = presence_->newUpdateEvent();
  job->deviceNotification = presence_->deviceNotification;
  job->removalWaitMs = presence_->restartWaitMs;
  // The connection is the update's from now on (the prompt's caller leaves
  // it open), and nothing in the window may change while it runs.
  presence_->updateRunning = 1;
  beginTargetOperation(p);
  auto result = std::make_shared<fwu::FirmwareUpdateResult>();
  runOperation(
      [this, job, result, promptWindow, &p](EventSink& sink) {
        // The end of the download ends the prompt's animation.
        FunctionSink withPrompt([&sink, promptWindow](const OperationEvent& e) {
          // Failure counts as an end too, otherwise the animation would go on after a failed
          // download. This runs on the worker, and the captured shared pointer keeps the prompt
          // window alive until then.
          if (e.step == "download" && (e.kind == EventKind::Finished || e.kind == EventKind::Failed) && promptWindow)
            promptWindow->postDownloadEnd();
          sink.onEvent(e);
        });
        *result = runAdapterFirmwareUpdate(*job, programmerPorts(p, &driver, &clock_, &withPrompt, &cancel_, {}));
      },
      [this, result, &p] {
        // loaderMode is cleared only after a pass, but the two busy flags below are cleared after
        // every outcome, so a failed or cancelled update does not block the next operation.
        if (result->passed()) p.loaderMode = 0;
        p.operationBusy = 0;
        presence_->updateRunning = 0;
        dialog_.refresh();
      });
}

}  // namespace tolvar::programmer::qt
