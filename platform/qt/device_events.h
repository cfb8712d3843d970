// Device arrival and removal on a window's thread: starts this process's
// DeviceWatcher and hands each event to a callback on the thread of a
// receiver object (queued, in order).
#pragma once
#include <QObject>
#include <memory>

#include "platform/device_watcher.h"

namespace tolvar {

// Destroy the returned watcher on the receiver's thread, before the
// receiver; no callback runs after its destructor has returned (also none
// that was already queued).
std::unique_ptr<DeviceWatcher> startDeviceWatcherOn(QObject* receiver, DeviceEventCallback onReceiverThread,
                                                    uint32_t* error = nullptr);

}  // namespace tolvar
