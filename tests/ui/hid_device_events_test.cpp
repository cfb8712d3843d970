// Device events from brisa-sim reach a window's thread, in order, and stop
// when the watcher goes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include "platform/qt/device_events.h"
#include "../unit/sim_fixture.h"

namespace brisa::testing {
namespace {

using tolvar::DeviceEvent;

TEST(HidDeviceEvents, ArriveOnTheReceiversThreadInOrder) {
  int argc = 0;
  QApplication app(argc, nullptr);
  SimRun sim;
  QObject window;
  std::vector<std::pair<DeviceEvent, bool>> seen;  // event, on the GUI thread
  uint32_t error = 0;
  auto watcher = tolvar::startDeviceWatcherOn(
      &window, [&](const DeviceEvent& e) { seen.push_back({e, QThread::currentThread() == window.thread()}); }, &error);
  ASSERT_TRUE(watcher) << error;

  sim.server->unplug();
  sim.server->plug();
  QElapsedTimer t;
  t.start();
  while (seen.size() < 2 && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first.kind, DeviceEvent::Kind::Removal);
  EXPECT_EQ(seen[1].first.kind, DeviceEvent::Kind::Arrival);
  EXPECT_EQ(seen[1].first.productId, kPidAp);
  EXPECT_TRUE(seen[0].second && seen[1].second);

  // Queued but not yet delivered when the watcher goes: never delivered.
  sim.server->unplug();
  for (int i = 0; i < 200 && sim.server->present(); ++i) QThread::msleep(5);
  QThread::msleep(50);
  watcher.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace brisa::testing
