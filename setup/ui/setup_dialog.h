// CTolvarSetupDlg: the setup's one dialog (template 102). Browse, Install,
// Uninstall and Exit; the firmware-update button with its progress bar; the
// status bar with the program's version; the About box and the update check
// through a menu that stands in for the system menu (right click on the
// banner, Alt+Space or Shift+F10).
#pragma once
// The core headers come before Qt's, whose keyword macros they do not expect.
#include "setup/firmware_update_thread.h"
#include "setup/ide_integration.h"
#include "platform/resources.h"
#include "platform/ui.h"

#include <QIcon>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "platform/qt/template_dialog.h"

class QLabel;
class QMenu;
class QProgressBar;
class QTimer;
class QStatusBar;

namespace tolvar::setup {

enum SetupControlId {
  kIdMdkFolder = 1000,
  kIdBrowse = 1001,
  kIdInstall = 1002,
  kIdUninstall = 1003,
  kIdExit = 1004,
  kIdIntro = 1006,
  kIdBanner = 1007,
  kIdFirmware = 1011,
  kIdProgress = 1012,
};

// System commands (id AND 0xFFF0).
inline constexpr int kSysCommandAbout = 0x0010;
inline constexpr int kSysCommandCheckUpdate = 0x0400;

inline constexpr const char* kIntroText =
    "This program modify the file \"tools.ini\" for M0Plus_Brisa-Driver and installs the M0+ DFP.";
inline constexpr const char* kBrowseTitle = "Choose a folder where Keil MDK is installed";

qt::DialogTemplate setupDialogTemplate();
qt::DialogTemplate aboutDialogTemplate();
// The pictures we draw: the banner (bitmap 134) and the program icon (128).
QPixmap drawBanner(const QSize& size);
QIcon drawSetupIcon();

struct SetupDialogPorts {
  Ui* ui = nullptr;
  Shell* shell = nullptr;
  std::filesystem::path ownFolder;
  std::string title = "TolvarSetup";  // program name: error boxes
  std::string toolsMenuKey = kDefaultToolsMenuKey;
  std::function<std::unique_ptr<Registry>(const std::filesystem::path&)> registryFor;  // default: Wine
  std::optional<Version> version;     // none: shown as v0.0.0.0
  FirmwareUpdatePorts firmware;       // post is set by the dialog
  // The About item's text (string 101 of the program's resources).
  std::string aboutItem = "&About TolvarSetup...";
  // The update check, run by system command 0x400; empty: the command does nothing.
  std::function<void()> checkUpdate;
};

class CTolvarSetupDlg : public qt::TemplateDialog, public SetupView {
 public:
  explicit CTolvarSetupDlg(SetupDialogPorts ports, QWidget* parent = nullptr);
  ~CTolvarSetupDlg() override;

  // SetupView
  void setInstallState(bool installEnabled, bool uninstallEnabled, const std::string& installText) override;
  std::string folderText() const override;
  void setFolderText(const std::string& text) override;

  void onBrowse();
  void onSysCommand(int command);
  void showSystemMenu();

  IdeIntegration& integration() { return *integration_; }
  SetupFirmwareUpdater& firmware() { return *firmware_; }
  QStatusBar* statusBar() const { return statusBar_; }
  QString statusText(int pane) const;
  QMenu* systemMenu() const { return systemMenu_; }
  // What the firmware update waits for, counted down on the bar; "" clears it.
  void showWaiting(const std::string& what, uint32_t ms);
  QProgressBar* progressBar() const;
  const QIcon& icon() const { return icon_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildStatusBar();
  void buildSystemMenu();
  void showWaitLeft();

  SetupDialogPorts ports_;
  QIcon icon_;
  QStatusBar* statusBar_ = nullptr;
  QLabel* panes_[2] = {nullptr, nullptr};
  QPointer<QProgressBar> progress_;
  QMenu* systemMenu_ = nullptr;
  QTimer* waitTimer_ = nullptr;
  std::string waitText_;
  std::chrono::steady_clock::time_point waitUntil_;
  std::unique_ptr<IdeIntegration> integration_;
  std::unique_ptr<SetupFirmwareUpdater> firmware_;
};

// The About box (template 100): icon, name and version, OK.
class CAboutDlg : public qt::TemplateDialog {
 public:
  CAboutDlg(const QIcon& icon, const std::optional<Version>& version, QWidget* parent = nullptr);
};

}  // namespace tolvar::setup
