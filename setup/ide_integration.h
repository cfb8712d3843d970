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
#include <string_view>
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
// The files the programs need beside them on this system, relative to their
// folder, copied and removed with the shipped files when they lie beside the
// setup: on Windows Qt's libraries, its platform plugin (platforms\...) and
// MinGW's run-time libraries, as the build names them; none on Linux, where
// the system's Qt serves.
std::vector<std::string> runtimeFiles();
// The driver file the TOOLS.INI entry names: the IDE loads it, so it is a
// Windows build of the driver. It is copied with the shipped files when it
// lies beside the setup; the Linux driver library cannot stand in for it.
inline constexpr const char* kWindowsDriverFile = kDriverFileName;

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

// What Install or Uninstall did not do, one line per step, and what the user
// should know about what was done.
struct SetupReport {
  struct Failure {
    std::string step;  // what was not done, and why
    uint32_t code = 0;
  };
  std::vector<Failure> failures;
  std::vector<std::string> notes;
  bool ok() const { return failures.empty(); }
  void fail(std::string step, uint32_t code) { failures.push_back({std::move(step), code}); }
};

struct SectionStatus {
  std::string section;
  bool present = false;
  bool registered = false;
  std::string key;                 // the driver's TDRVn when registered
  std::string value;               // its value
  bool driverFilePresent = false;  // the file the value names, below the driver folder
  std::string driverFolder;        // as the IDE names it; empty without PATH
  std::filesystem::path hostFolder;  // where it lies here
  std::vector<std::pair<std::string, bool>> files;  // shipped file, present
};

struct InstallStatus {
  uint32_t toolsIniError = 0;       // why TOOLS.INI could not be read
  std::vector<SectionStatus> sections;
  int toolsMenuIndex = -1;          // index whose Mex names the programmer
  std::string toolsMenuCommand;     // that Mex
  bool toolsMenuCommandPresent = false;  // the file it names exists here
  uint32_t toolsMenuError = 0;      // why the Tools menu could not be read
  std::string toolsMenuReason;      // the same in words
  bool wineRunning = false;         // the prefix's wineserver runs: it may write user.reg over
  std::filesystem::path winePrefix; // the prefix that holds the IDE's folder, when one does
};

class IdeIntegration {
 public:
  explicit IdeIntegration(SetupContext context);

  // The chosen folder's path, a separator and "Tools.ini"; empty until chosen.
  std::string toolsIniPath;

  // Each edits TOOLS.INI and user.reg with one write each, the TOOLS.INI edit
  // first: when it fails nothing else is done. The report lists each step
  // that was not done; the dialog shows only what the error boxes show.
  SetupReport install();
  SetupReport uninstall();
  // The registration edits of install and uninstall on TOOLS.INI's bytes held
  // in memory: the file, the driver files and the Tools menu stay untouched.
  // Returns the edited bytes.
  std::string registerDriverIn(std::string_view toolsIni, SetupReport* report);
  std::string unregisterDriverIn(std::string_view toolsIni);
  void refreshInstallState();
  InstallStatus status();

  int sectionExists(const std::string& section);
  int findDriverKey(const std::string& section, std::string* key);
  uint32_t addToCpuDllList(const std::string& section, const std::string& key);
  uint32_t insertDriverLine(const std::string& section, const std::string& key, const std::string& value);
  uint32_t removeFromCpuDllList(const std::string& section, const std::string& key);
  uint32_t copyDriverFiles(SetupReport* report = nullptr);
  uint32_t removeDriverFiles(const std::string& section, SetupReport* report = nullptr);
  uint32_t addToolsMenuEntry(std::string* reason = nullptr);
  uint32_t removeToolsMenuEntry(std::string* reason = nullptr);
  void launchPacks();

  // The driver folder of a section as the IDE names it ("" without PATH).
  std::string driverFolder(const std::string& section);
  // Where the shipped files go: the [ARMADS] driver folder, or the [ARM] one
  // when [ARMADS] has no PATH ("" when neither has one).
  std::string installFolder();
  // Where an IDE path lies on this system.
  uint32_t hostPath(const std::string& idePath, std::filesystem::path* out);
  std::filesystem::path mdkFolder() const;
  bool toolsIniExists() const;

 private:
  IniFile ini();
  std::filesystem::path toolsIniFile() const;
  void showMissingToolsIni();
  // Reads TOOLS.INI whole into the document that the edits change; false
  // (reported) when it cannot be read.
  bool stageToolsIni(std::string* original, SetupReport* report, bool showBox);
  // Writes the staged document when it differs from original.
  uint32_t commitToolsIni(const std::string& original);
  void reportSectionError(const std::string& section, uint32_t code, const std::string& more = {});
  // Registers the driver in a section of the staged document; true when it
  // is registered there afterwards.
  bool installSection(const std::string& section, bool checkCpuDll, SetupReport* report);
  // The Tools-menu key, opened after checking the IDE's UV4.exe; no key when
  // the Tools menu is to be left alone.
  struct ToolsMenu {
    std::unique_ptr<Registry> registry;
    std::unique_ptr<RegistryKey> key;
  };
  ToolsMenu openToolsMenu(uint32_t* error, std::string* reason = nullptr);
  // The Wine prefix that holds the IDE's folder (none on Windows, where the
  // IDE's paths and registry are the system's own).
  std::optional<std::filesystem::path> winePrefix() const;
  // Before any edit: the IDE's folder lies in a prefix, the prefix's Wine is
  // not running (it would write its registry back over ours) and, for
  // install, the driver folder TOOLS.INI names maps to a folder here. False
  // (reported, nothing changed) otherwise.
  bool checkBeforeEditing(SetupReport* report, bool installing);
  // The registration's edits of the staged TOOLS.INI; unregisterDriver returns
  // the driver sections it found.
  bool registerDriver(SetupReport* report);
  std::vector<std::string> unregisterDriver();

  SetupContext ctx_;
  std::optional<IniDocument> staged_;
};

}  // namespace tolvar::setup
