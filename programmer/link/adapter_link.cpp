/*
 * Ties the driver to its firmware check and target update, and runs firmware updates on detached
 * threads. Each start publishes an event that loaderRemoved sets from outside, with the mutex
 * guarding the shared pointer. A worker counter tells the target update that one is running and
 * holds back destruction until the threads are done with this object.
 */
#include "programmer/link/adapter_link.h"

#include <chrono>
#include <thread>

#include "platform/module.h"

namespace tolvar::programmer {

AdapterLink::AdapterLink(Programmer& programmer, Clock& clock) : programmer_(programmer), clock_(clock) {
  if (programmer.driver) driver = AdapterDriver::bind(*programmer.driver);
  // showPrompt is tested at call time, so it may be set after construction.
  checkServices_ = {&driver, &clock_, [this](int mode) {
                      if (showPrompt) showPrompt(mode);
                    }};
  targetServices_ = {&driver, &clock_, [this](int mode) { return checkFirmware(mode); },
                     [this] { return workers_.load() > 0; }};
}

AdapterLink::~AdapterLink() { waitForWorkers(); }

bool AdapterLink::checkFirmware(int mode) { return programmer::checkFirmware(programmer_, checkServices_, mode); }

void AdapterLink::install() {
  installUpdateTarget(programmer_, targetServices_);
}

bool AdapterLink::startFirmwareUpdate() {
  if (!programmer_.driver) return false;
  auto image = fwu::FirmwareImage::fromModule(*programmer_.driver);
  if (!image) return false;
  auto shared = std::make_shared<fwu::FirmwareImage>(std::move(*image));
  auto event = std::make_shared<Event>(true, false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    updateEvent_ = event;
  }
  FirmwareUpdateJob job;
  job.driver = &driver;
  job.clock = &clock_;
  job.image = shared.get();
  job.loaderMode = programmer_.loaderMode != 0;
  job.updateEvent = event.get();
  job.deviceNotification = deviceNotification;
  job.updateRunning = &updateRunning;
  job.postToMain = postToMain;
  job.postToPrompt = postToPrompt;
  // Counted before the thread exists, so waitForWorkers cannot miss a worker just started.
  ++workers_;
  // The job holds raw pointers; capturing shared and event keeps image and event alive for the
  // run.
  std::thread([this, job, shared, event] {
    runFirmwareUpdateWorker(job);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A later start may have published its own event, which must stay.
      if (updateEvent_ == event) updateEvent_.reset();
    }
    --workers_;
  }).detach();
  return true;
}

void AdapterLink::loaderRemoved() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (updateEvent_) updateEvent_->set();
}

void AdapterLink::waitForWorkers() {
  while (workers_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace tolvar::programmer
