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

TEST(SetupFirmware, MessagesSetTheBarOrShowTheirBoxAndClearBusy) {
  EXPECT_EQ(outcomeMessage(fwu::UpdateOutcome::IspFailed), 0x8007u);
  EXPECT_EQ(outcomeMessage(fwu::UpdateOutcome::DownloadFailed), 0x8006u);
  EXPECT_EQ(outcomeMessage(fwu::UpdateOutcome::ApFailed), 0x8002u);
  EXPECT_EQ(outcomeMessage(fwu::UpdateOutcome::UpdateDone), 0x8004u);
  EXPECT_EQ(outcomeMessage(fwu::UpdateOutcome::NotBack), 0x8009u);

  struct Case {
    uint32_t message;
    const char* text;
    const char* caption;
    Icon icon;
  } cases[] = {
      {WM_FWU_DONE, "Brisa is upgraded !", "Pass !", Icon::Information},
      {WM_FWU_WRITE_FAILED, "Brisa is upgraded fail!", "Error !", Icon::Error},
      {WM_FWU_RESET_AP_FAILED, "Brisa reset to AP fail !", "Error !", Icon::Error},
      {WM_FWU_RESET_ISP_FAILED, "Brisa reset to ISP fail !", "Error !", Icon::Error},
      {WM_FWU_NOT_BACK, fwu::kNotBackText, "Error !", Icon::Error},
  };
  SetupFirmwareUpdater updater(FirmwareUpdatePorts{});
  for (const auto& c : cases) {
    ScriptedUi ui;
    const_cast<FirmwareUpdateState&>(updater.state()).fwUpdateBusy = 1;
    updater.handleMessage(c.message, 0, ui, {});
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].box.text, c.text);
    EXPECT_EQ(ui.boxes[0].box.caption, c.caption);
    EXPECT_EQ(ui.boxes[0].box.icon, c.icon);
    EXPECT_TRUE(ui.boxes[0].box.owned);
    EXPECT_FALSE(updater.busy());
  }
  ScriptedUi ui;
  std::vector<int> bar;
  for (intptr_t p : {0, 35, 100, 101, 250}) updater.handleMessage(WM_FWU_PROGRESS, p, ui, [&](int v) { bar.push_back(v); });
  EXPECT_EQ(bar, (std::vector<int>{0, 35, 100, 0, 0}));
  EXPECT_TRUE(ui.boxes.empty());
}

TEST(SetupFirmware, ClickWithoutImageOrNotificationsStartsNothingAndStaysRetryable) {
  auto dir = tempFolder("fw-click");
  int watcherTries = 0;
  std::vector<uint32_t> posted;
  FirmwareUpdatePorts ports;
  ports.library = dir / "libM0Plus_Brisa.so";
  ports.post = [&](uint32_t m, intptr_t) { posted.push_back(m); };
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
