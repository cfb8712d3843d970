// The IDE integration edits of Install and Uninstall: the adapter driver's
// entry in TOOLS.INI ([ARMADS] and [ARM]), the shipped files in the IDE's
// driver folder, the programmer's Tools-menu entry and the device family
// packs. The dialog and the command line drive the same object.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/ui.h"
#include "setup/ini_file.h"

namespace tolvar::setup {

inline constexpr const char* kSetupTitle = "Setup zentrio Brisa and DFP for Keil MDK";
inline constexpr const char* kMissingToolsIni = "Can't find \"Tools.ini\" in this path !";
inline constexpr const char* kDriverSubFolder = "zentrio\\M0Plus_Brisa";
inline constexpr const char* kDriverFileName = "M0Plus_Brisa.dll";
inline constexpr const char* kDriverName = "(\"Brisa Cortex-M0Plus Debugger\")";
// The per-user key of the IDE's Tools menu (the micro sign in UTF-8).
inline constexpr const char* kDefaultToolsMenuKey = "SOFTWARE\\Keil\\\xC2\xB5Vision5\\ToolM";
inline constexpr const char* kToolsMenuKeySetting = "ToolsMenuKey";
inline constexpr int kMaxDriverKeys = 256;
inline constexpr int kMaxToolsEntries = 64;

// The value written for the adapter driver:
// zentrio\M0Plus_Brisa\M0Plus_Brisa.dll("Brisa Cortex-M0Plus Debugger").
std::string driverEntry();
// The shipped files in copy order: programmer, hex view library, driver library.
std::vector<std::string> shippedFiles();
// The programmer's file name as the Tools menu names it.
std::string programmerFileName();

// What Install and Uninstall show and read on the dialog.
class SetupView {
 public:
  virtual ~SetupView() = default;
  virtual void setInstallState(bool installEnabled, bool uninstallEnabled, const std::string& installText) = 0;
  virtual std::string folderText() const = 0;  // edit 1000
  virtual void setFolderText(const std::string& text) = 0;
};

// A view without widgets that keeps what it was told (the command line, tests).
class HeadlessSetupView : public SetupView {
 public:
  void setInstallState(bool install, bool uninstall, const std::string& text) override {
    installEnabled = install;
    uninstallEnabled = uninstall;
    installText = text;
  }
  std::string folderText() const override { return folder; }
  void setFolderText(const std::string& text) override { folder = text; }

  bool installEnabled = false, uninstallEnabled = false;
  std::string installText, folder;
};

struct SetupContext {
  Ui* ui = nullptr;
  Shell* shell = nullptr;
  SetupView* view = nullptr;
  std::filesystem::path ownFolder;  // where the shipped files and the packs lie
  std::string title = "TolvarSetup";  // of the error boxes
  std::string toolsMenuKey = kDefaultToolsMenuKey;
  // The per-user registry of the IDE whose folder is given; default: the
  // user.reg of the Wine prefix that holds it.
  std::function<std::unique_ptr<Registry>(const std::filesystem::path& mdkFolder)> registryFor;
};

struct SectionStatus {
  std::string section;
  bool present = false;
  bool registered = false;
  std::string key;                 // the driver's TDRVn when registered
  std::string driverFolder;        // as the IDE names it; empty without PATH
  std::filesystem::path hostFolder;  // where it lies here
  std::vector<std::pair<std::string, bool>> files;  // shipped file, present
};

struct InstallStatus {
  std::vector<SectionStatus> sections;
  int toolsMenuIndex = -1;          // index whose Mex names the programmer
  uint32_t toolsMenuError = 0;      // why the Tools menu could not be read
  std::string toolsMenuReason;      // the same in words
};

class IdeIntegration {
 public:
  explicit IdeIntegration(SetupContext context);

  // The chosen folder's path, a separator and "Tools.ini"; empty until chosen.
  std::string toolsIniPath;

  void Install();
  void Uninstall();
  void RefreshInstallState();
  InstallStatus status();

  int SectionExists(const std::string& section);
  int FindDriverKey(const std::string& section, std::string* key);
  uint32_t AddToCpuDllList(const std::string& section, const std::string& key);
  uint32_t InsertDriverLine(const std::string& section, const std::string& key, const std::string& value);
  uint32_t RemoveFromCpuDllList(const std::string& section, const std::string& key);
  uint32_t CopyDriverFiles();
  uint32_t RemoveDriverFiles(const std::string& section);
  uint32_t AddToolsMenuEntry();
  uint32_t RemoveToolsMenuEntry();
  void LaunchPacks();

  // The driver folder of a section as the IDE names it ("" without PATH).
  std::string driverFolder(const std::string& section);
  // Where an IDE path lies on this system.
  uint32_t hostPath(const std::string& idePath, std::filesystem::path* out);
  std::filesystem::path mdkFolder() const;
  bool toolsIniExists() const;

 private:
  IniFile ini() const;
  void reportSectionError(const std::string& section, uint32_t code, const std::string& more = {});
  void installSection(const std::string& section, bool checkCpuDll);
  // Opens the Tools-menu key after checking the IDE's UV4.exe; null when the
  // Tools menu is to be left alone.
  std::unique_ptr<RegistryKey> openToolsMenu(uint32_t* error, std::string* reason = nullptr);

  SetupContext ctx_;
};

}  // namespace tolvar::setup
