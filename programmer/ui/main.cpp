// Tolvar_Programmer: start-up, the main dialog, the exit steps.
#include <QApplication>
#include <cstdio>

#include "common/update_check.h"
#include "platform/clock.h"
#include "platform/qt/qt_ui.h"
#include "platform/qt/window_class.h"
#include "platform/settings.h"
#include "platform/shell.h"
#include "platform/terminal.h"
#include "programmer/shell/startup.h"
#include "programmer/ui/adapter_link.h"
#include "platform/qt/dialog_fonts.h"
#include "programmer/ui/programmer_dialog.h"
#include "programmer/ui/request_form_window.h"

namespace {

using namespace tolvar;
using namespace tolvar::programmer;
using tolvar::qt::QtUi;
using tolvar::qt::WindowClassRegistry;
using tolvar::qt::windowClasses;
using tolvar::programmer::qt::ProgrammerDialog;

// The arguments left once Qt has taken its own (-platform, -style, ...):
// QApplication removes those from argv, and the same places go from the
// UTF-8 list (on Windows read from the wide command line), without the
// program's own name.
std::vector<std::string> withoutQtOptions(const std::vector<std::string>& utf8, const std::vector<std::string>& before,
                                          int argc, char** argv) {
  std::vector<std::string> kept;
  if (utf8.size() != before.size()) {
    kept.assign(utf8.begin() + (utf8.empty() ? 0 : 1), utf8.end());
    return kept;
  }
  int j = 0;
  for (size_t i = 0; i < before.size(); ++i)
    if (j < argc && before[i] == argv[j]) {
      if (i > 0) kept.push_back(utf8[i]);
      ++j;
    }
  return kept;
}

// The application object: runs start-up, shows the main dialog modally and
// ends the program when it closes.
class ProgrammerApp {
 public:
  int run(int argc, char** argv) {
    // The arguments in UTF-8 (on Windows from the wide command line: a code
    // file's path in any language). Help and version answer on the terminal,
    // without a window.
    const std::vector<std::string> all = utf8Arguments(argc, argv);
    std::vector<std::string> arguments(all.begin() + (all.empty() ? 0 : 1), all.end());
    if (auto answer = commandLineAnswer(arguments)) {
      std::fputs(answer->c_str(), stdout);
      return 0;
    }
    const std::vector<std::string> beforeQt(argv, argv + argc);
    QApplication app(argc, argv);
    arguments = withoutQtOptions(all, beforeQt, argc, argv);
    tolvar::qt::loadDialogFonts();
    QtUi ui;
    Settings settings = Settings::forApplication(kCompanyKey, kApplicationKey);
    TextTable texts;
    // --print-loaded first: start as usual, say what the window would show of
    // the code file, and end without showing it.
    const bool printLoaded = !arguments.empty() && arguments[0] == kPrintLoadedOption;
    if (printLoaded) arguments.erase(arguments.begin());
    // The update check of start-up and of "Check update".
    const std::function<void(int)> updateCheck = programmerUpdateCheck(ui, settings, tableVersion(ownResources()));
    StartupEnvironment env{ui, settings, texts, executablePath(), arguments};
    env.updateCheck = updateCheck;
    env.registerHexEdit = [](Module& hexEdit) { return tolvar::qt::registerWindowClassesOf(hexEdit); };
    std::optional<Startup> startup = startProgrammer(env);
    if (!startup) return 1;
    int status = 0;
    {
      ProgrammerDialog dialog(ui, settings, startup->driver.get());
      dialog.programmer().updateCheck = updateCheck;
      ui.setOwner(&dialog);
      // The adapter link, the project files and the off-line mode attach
      // their handlers to the programmer here, before the initialisation.
      tolvar::programmer::qt::AdapterLink link(dialog, startup->driver.get());
      tolvar::programmer::qt::attachProjectFilesToWindow(dialog.programmer(), &dialog, systemClock());
      dialog.initialize(startup->commandLine);
      if (printLoaded) {
        std::fputs(loadedFileText(dialog.programmer()).c_str(), stdout);
        std::fflush(stdout);
      } else {
        link.start();
        dialog.exec();
      }
      ui.setOwner(nullptr);
      if (printLoaded && !dialog.programmer().commandLineFileLoaded) status = 1;
    }
    // The hex view's widgets are gone: its library can go first.
    windowClasses() = WindowClassRegistry();
    startup->exit();
    return status;
  }
};

}  // namespace

int main(int argc, char** argv) { return ProgrammerApp().run(argc, argv); }
