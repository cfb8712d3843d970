// TolvarSetup: the IDE integration setup and adapter firmware update.
#include "setup/ui/setup_dialog.h"

#include <QApplication>
#include <cstdio>

#include "common/update_check.h"
#include "platform/clock.h"
#include "platform/hid_backend.h"
#include "platform/module.h"
#include "platform/qt/dialog_fonts.h"
#include "platform/qt/qt_ui.h"
#include "platform/resources.h"
#include "platform/settings.h"
#include "platform/shell.h"
#include "platform/terminal.h"
#include "setup/command_line.h"
#include "setup/ide_integration.h"
#include "setup/product_version.h"
#include "setup/show_error_code.h"

int main(int argc, char** argv) {
  using namespace tolvar;
  using namespace tolvar::setup;
  // Help and version answer on the terminal, without a window.
  const std::vector<std::string> all = utf8Arguments(argc, argv);
  // The first argument is the program name and is skipped; the test for empty keeps begin() + 1
  // within the vector. This runs before QApplication is made, so an answer needs no display.
  if (auto answer = setupCommandLineAnswer(std::vector<std::string>(all.begin() + (all.empty() ? 0 : 1), all.end()))) {
    std::fputs(answer->c_str(), stdout);
    return 0;
  }
  QApplication app(argc, argv);
  qt::loadDialogFonts();
  // The name serves as the window title and also selects the settings, so a renamed executable
  // reads settings under its new name.
  const std::string programName = executableBaseName().empty() ? "TolvarSetup" : executableBaseName();
  Settings settings = Settings::forApplication(kCompanyKey, programName);
  qt::QtUi ui;

  SetupDialogPorts ports;
  ports.ui = &ui;
  ports.shell = &systemShell();
  ports.ownFolder = executableDir();
  ports.title = programName;
  ports.toolsMenuKey = settings.getString("Setting", kToolsMenuKeySetting).value_or(kDefaultToolsMenuKey);
  ports.version = tableVersion(ownResources());
  // Without the string resource aboutItem keeps its default.
  if (auto about = ownResource("STRING", 101)) ports.aboutItem.assign(about->begin(), about->end());
  ports.firmware.backend = &hidBackend();
  ports.firmware.clock = &systemClock();
  ports.firmware.library = executableDir() / libraryFileName("M0Plus_Brisa");

  SetupUpdateHooks hooks;
  hooks.ownVersion = ports.version;
  hooks.title = programName;
  // No folder is passed on, so relative paths are resolved against the folder of the executable.
  hooks.readProductVersion = [](const std::filesystem::path& file, bool relative, Version* out) {
    return readProductVersion(file, relative, out);
  };
  // Captures ui by reference, which holds because ui is declared before the dialog and outlives
  // it.
  hooks.showErrorCode = [&ui](const std::string& title, uint32_t code) { showErrorCode(ui, title, code); };
  ports.checkUpdate = setupUpdateCheck(ui, settings, hooks);

  // ports is moved from here on, so the hooks above had to take their version from it earlier.
  CTolvarSetupDlg dialog(std::move(ports));
  // The dialog needs ui in its ports and ui needs the dialog as owner, so this link is made in a
  // second step.
  ui.setOwner(&dialog);
  dialog.exec();
  return 0;
}
