/*
 * Passes device events on to the thread of a receiver object. The inner watcher's callback posts
 * each event as a queued call to a relay object living on that thread, and the call runs the
 * user's callback while the shared flag is still set.
 */
#include "platform/qt/device_events.h"

#include <QMetaObject>
#include <atomic>

namespace tolvar {
namespace {

class QueuedWatcher : public DeviceWatcher {
 public:
  QueuedWatcher(QObject* receiver, DeviceEventCallback callback)
      : relay_(new QObject), alive_(std::make_shared<std::atomic<bool>>(true)),
        callback_(std::make_shared<DeviceEventCallback>(std::move(callback))) {
    // The relay is made without a parent because Qt moves only parentless objects to another
    // thread.
    relay_->moveToThread(receiver->thread());
  }

  // Runs on the receiver's thread, so no queued call is running meanwhile.
  ~QueuedWatcher() override {
    inner_.reset();  // no new events from here on
    alive_->store(false);
    relay_->deleteLater();
  }

  uint32_t start() {
    uint32_t error = 0;
    QObject* relay = relay_;
    auto alive = alive_;
    auto callback = callback_;
    inner_ = startDeviceWatcher(
        [relay, alive, callback](const DeviceEvent& e) {
          QMetaObject::invokeMethod(
              relay,
              [alive, callback, e] {
                // A call still queued at destruction finds the flag cleared. It holds its own
                // shares of flag and callback, so both outlive the watcher.
                if (alive->load()) (*callback)(e);
              },
              Qt::QueuedConnection);
        },
        &error);
    return inner_ ? 0 : error;
  }

 private:
  QObject* relay_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::shared_ptr<DeviceEventCallback> callback_;
  std::unique_ptr<DeviceWatcher> inner_;
};

}  // namespace

std::unique_ptr<DeviceWatcher> startDeviceWatcherOn(QObject* receiver, DeviceEventCallback onReceiverThread,
                                                    uint32_t* error) {
  auto watcher = std::make_unique<QueuedWatcher>(receiver, std::move(onReceiverThread));
  uint32_t e = watcher->start();
  if (error) *error = e;
  if (e != 0) return nullptr;
  return watcher;
}

}  // namespace tolvar
