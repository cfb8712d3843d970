// The setup's firmware button without a window: the messages and their
// boxes, and the clicks that must start nothing.
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/ui.h"
#include "setup/firmware_update_thread.h"
#include "setup_fixtures.h"

namespace tolvar::setup {
namespace {

using namespace testing;

// The window's side of the events: the bar follows the download and goes
// back to 0 at the end, waits are shown and cleared, the closing event shows
// its box and clears busy; the events of steps show no box.
TEST(SetupFirmware, EventsSetTheBarTheWaitTextAndTheClosingBox) {
  SetupFirmwareUpdater updater(FirmwareUpdatePorts{});
  ScriptedUi ui;
  std::vector<int> bar;
  std::vector<std::string> waits;
  FirmwareBar view{[&](int v) { bar.push_back(v); },
                   [&](const std::string& what, uint32_t ms) { waits.push_back(what + "/" + std::to_string(ms)); }};
  auto event = [](EventKind kind, const std::string& step) {
    OperationEvent e;
    e.kind = kind;
    e.step = step;
    return e;
  };
  const_cast<FirmwareUpdateState&>(updater.state()).fwUpdateBusy = 1;
  updater.handleEvent(event(EventKind::Started, ""), ui, view);
  OperationEvent wait = event(EventKind::Waiting, "loader");
  wait.text = fwu::kWaitLoaderText;
  wait.waitMs = 30000;
  updater.handleEvent(wait, ui, view);
  updater.handleEvent(event(EventKind::Started, "download"), ui, view);
  for (uint64_t done : {0u, 350u, 1000u}) {
    OperationEvent e = event(EventKind::Progress, "download");
    e.done = done;
    e.total = 1000;
    updater.handleEvent(e, ui, view);
  }
  updater.handleEvent(event(EventKind::Failed, "download"), ui, view);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(updater.busy());
  OperationEvent end = event(EventKind::Failed, "");
  end.text = fwu::kSetupWriteFailedText;
  end.caption = fwu::kSetupErrorCaption;
  end.message = MessageKind::Error;
  updater.handleEvent(end, ui, view);
  EXPECT_EQ(bar, (std::vector<int>{0, 0, 0, 35, 100, 0}));
  ASSERT_GE(waits.size(), 2u);
  EXPECT_EQ(waits[1], std::string(fwu::kWaitLoaderText) + "/30000");
  EXPECT_EQ(waits.back(), "/0");
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].box.text, "Brisa is upgraded fail!");
  EXPECT_EQ(ui.boxes[0].box.caption, "Error !");
  EXPECT_EQ(ui.boxes[0].box.icon, Icon::Error);
  EXPECT_TRUE(ui.boxes[0].box.owned);
  EXPECT_FALSE(updater.busy());

  OperationEvent pass = event(EventKind::Finished, "");
  pass.text = fwu::kSetupUpgradedText;
  pass.caption = fwu::kSetupPassCaption;
  pass.message = MessageKind::Pass;
  updater.handleEvent(pass, ui, view);
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[1].box.icon, Icon::Information);
}

TEST(SetupFirmware, ClickWithoutImageOrNotificationsStartsNothingAndStaysRetryable) {
  auto dir = tempFolder("fw-click");
  int watcherTries = 0;
  std::vector<OperationEvent> posted;
  FirmwareUpdatePorts ports;
  ports.library = dir / "libM0Plus_Brisa.so";
  ports.post = [&](const OperationEvent& e) { posted.push_back(e); };
  ports.startWatcher = [&](DeviceEventCallback, uint32_t* error) -> std::unique_ptr<DeviceWatcher> {
    ++watcherTries;
    *error = kErrorAccessDenied;
    return nullptr;
  };
  SetupFirmwareUpdater missing(ports);
  EXPECT_FALSE(missing.clicked());
  EXPECT_EQ(watcherTries, 0);

  ports.library = fs::path(TOLVAR_BIN_DIR) / "libM0Plus_Brisa.so";
  SetupFirmwareUpdater noWatcher(ports);
  EXPECT_FALSE(noWatcher.clicked());
  EXPECT_FALSE(noWatcher.clicked());
  EXPECT_EQ(watcherTries, 2);  // a failed registration is tried again next time
  EXPECT_EQ(noWatcher.state().notifyRegistered.load(), 0);
  EXPECT_FALSE(noWatcher.busy());
  EXPECT_TRUE(posted.empty());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tolvar::setup
