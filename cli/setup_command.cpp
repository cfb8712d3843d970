/*
 * Runs the setup actions without a dialog. The first word picks the action and with it the options
 * that are accepted; firmware-update then goes to an updater of its own, while the three folder
 * actions share one path. That path checks the folder and its TOOLS.INI, builds an IdeIntegration
 * on a console front end, and lets it report the status, install or uninstall. For install and
 * uninstall the exit status joins the report of the steps with the number of errors the front end
 * counted.
 */
#include "cli/setup_command.h"

#include "cli/adapter_list.h"
#include "cli/adapter_session.h"
#include "cli/console_ui.h"

#include "cli/event_renderer.h"
#include "cli/exit_causes.h"
#include "cli/options.h"
#include "common/wine_paths.h"
#include "platform/adapter_environment.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/file_write.h"
#include "platform/hid_backend.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/shell.h"
#include "platform/terminal.h"
#include "programmer/shell/code_file.h"
#include "setup/firmware_update_thread.h"
#include "setup/ide_integration.h"

namespace tolvar::cli {

namespace {

using namespace tolvar::setup;
namespace fs = std::filesystem;

constexpr const char* kSetupUsage =
    "usage: tolvar setup install --mdk FOLDER\n"
    "       tolvar setup uninstall --mdk FOLDER\n"
    "       tolvar setup status --mdk FOLDER\n"
    "       tolvar setup firmware-update [--probe SERIAL|NODE]\n";
constexpr const char* kSetupAbout =
    "  FOLDER is the Keil MDK folder (the one holding TOOLS.INI), inside the Wine\n"
    "  prefix the IDE runs in. Close the IDE before install or uninstall.\n";

// The key can be overridden in the setup's own settings; without an entry there the default
// applies.
std::string toolsMenuKey() {
  Settings settings = Settings::forApplication(kCompanyKey, "TolvarSetup");
  return settings.getString("Setting", kToolsMenuKeySetting).value_or(kDefaultToolsMenuKey);
}

// False when TOOLS.INI cannot be read.
bool printStatus(IdeIntegration& setup, std::ostream& out, std::ostream& err) {
  InstallStatus st = setup.status();
  if (st.wineRunning)
    out << "note: Wine is running in " << utf8FromPath(st.winePrefix)
        << ", and what is shown here may be overwritten when it writes its registry back; "
           "close the IDE, then `wineserver -k`\n";
  // An unreadable TOOLS.INI is noted here but does not stop the listing; it comes back as the
  // return value at the end. Missing sections or driver files are shown and still count as
  // success.
  if (st.toolsIniError)
    err << "tolvar setup status: " << setup.toolsIniPath << " cannot be read (" << fileConditionText(st.toolsIniError) << ")\n";
  // Each section is told as far as it goes: a missing section ends after its first line, and one
  // without a driver folder ends before the files, which have no place to be looked for.
  for (const auto& s : st.sections) {
    out << "[" << s.section << "] ";
    if (!s.present) {
      out << "no such section\n";
      continue;
    }
    if (s.registered) out << "driver registered as " << s.key << "\n  " << s.key << "=" << s.value << "\n";
    else out << "driver not registered\n";
    if (s.driverFolder.empty()) {
      out << "  no PATH, so no driver folder\n";
      continue;
    }
    out << "  driver folder " << s.driverFolder << " (" << utf8FromPath(s.hostFolder) << ")\n";
    for (const auto& [name, present] : s.files) out << "  " << name << ": " << (present ? "present" : "missing") << "\n";
    out << "  " << kWindowsDriverFile << " (the driver the IDE loads, a Windows build): "
        << (s.driverFilePresent ? "present" : "missing") << "\n";
  }
  // An index of 0 or more is a found entry. Below that, the error code tells a menu without a
  // matching entry from one that was left alone for the reason printed.
  if (st.toolsMenuIndex >= 0)
    out << "Tools menu: entry " << st.toolsMenuIndex << " starts " << st.toolsMenuCommand << " ("
        << (st.toolsMenuCommandPresent ? "present" : "missing") << ")\n";
  else if (st.toolsMenuError == kOk)
    out << "Tools menu: no entry names the programmer\n";
  else
    out << "Tools menu: left alone, " << st.toolsMenuReason << "\n";
  return st.toolsIniError == kOk;
}

// A line for each step that was not done, and what the user should know.
void printReport(const std::string& verb, const SetupReport& report, std::ostream& out, std::ostream& err) {
  for (const auto& note : report.notes) out << "note: " << note << "\n";
  for (const auto& f : report.failures) err << "tolvar setup " << verb << ": not done: " << f.step << "\n";
}

// Why the chosen folder holds no TOOLS.INI to edit, when more can be said.
void explainMissingToolsIni(const std::string& verb, const std::string& folder, std::ostream& err) {
  // The cases run from the folder inward, and the first that fits is printed. When none fits
  // nothing is printed, and the caller's refreshInstallState is left to report the missing file.
  std::error_code ec;
  const fs::path path = pathFromUtf8(folder);
  // The kind can be empty for an ordinary file, which is why a regular file has a test of its own
  // further down.
  std::string kind = fileKindName(path);
  if (!fs::exists(path, ec)) err << "tolvar setup " << verb << ": " << folder << " does not exist\n";
  else if (!kind.empty() && kind != "a directory") err << "tolvar setup " << verb << ": " << folder << " is " << kind << ", not a folder\n";
  else if (fs::is_regular_file(path, ec)) err << "tolvar setup " << verb << ": " << folder << " is a file, not a folder\n";
  else {
    fs::path ini = findPathNoCase(path / "Tools.ini");
    kind = fileKindName(ini);
    if (!kind.empty()) err << "tolvar setup " << verb << ": " << utf8FromPath(ini) << " is " << kind << ", not a file\n";
  }
}

// The setup's firmware update on this thread, its events on the terminal.
int runFirmwareUpdate(const AdapterSelector& selector, std::ostream& out, std::ostream& err) {
  ConsoleUi ui(out, err, AnswerPolicy::Unattended, false);
  FirmwareUpdatePorts ports;
  ports.backend = &hidBackend();
  ports.clock = &systemClock();
  ports.library = executableDir() / pathFromUtf8(libraryFileName("M0Plus_Brisa"));
  ports.selector = selector;
  SetupFirmwareUpdater updater(ports);
  TerminalRenderer renderer(ui, err, standardErrorIsTerminal());
  // An empty result means the update could not start, and the text below gives the possible
  // reasons; an update that ran supplies its own exit status.
  const auto result = updater.run(renderer);
  renderer.finish();
  if (!result) {
    err << "tolvar setup firmware-update: no firmware image in " << utf8FromPath(ports.library)
        << ", or device notifications cannot start\n";
    return 1;
  }
  return result->exitStatus();
}

}  // namespace

int runSetup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const std::string verb = args.empty() ? "" : args[0];
  const bool known = verb == "install" || verb == "uninstall" || verb == "status" || verb == "firmware-update";
  CommandLine line(known ? "tolvar setup " + verb : "tolvar setup", kSetupUsage, kSetupAbout);
  std::string action, mdk, probe;
  if (known) {
    if (verb != "firmware-update")
      line.option("--mdk", mdk, "the Keil MDK folder (the one holding TOOLS.INI)").text("FOLDER");
    else
      line.option("--probe", probe, "the adapter to update when several are connected: its serial number, "
                                            "its node or its simulator's socket, as tolvar list shows them")
          .text("SERIAL|NODE");
  } else {
    line.option("ACTION", action, "install, uninstall, status or firmware-update").text(" ");
  }
  // args.begin() + 1 is reached only for a known action, so args is not empty there. Otherwise all
  // words are parsed with the ACTION placeholder: "tolvar setup instal" puts instal into action,
  // and the refusal below can quote it.
  if (auto status = line.parse(known ? std::vector<std::string>(args.begin() + 1, args.end()) : args, out, err))
    return *status;
  if (!known) return line.refuse(action.empty() ? "an action is missing" : "unknown action \"" + action + "\"", err);
  if (verb == "firmware-update") {
    std::vector<AdapterEntry> adapters;
    // The adapter choice is settled before the updater is built; when it fails, its status becomes
    // the command's own and no update is started.
    if (const int status = selectAdapter(probe, "tolvar setup firmware-update", err, &adapters); status != kExitOk)
      return status;
    return runFirmwareUpdate(probe.empty() ? environmentSelector() : AdapterSelector::parse(probe), out, err);
  }
  if (mdk.empty()) return line.refuse("--mdk FOLDER is missing", err);
  // A folder that is not there, or a folder or TOOLS.INI that is something
  // else, is the user's input to fix.
  const fs::path mdkPath = pathFromUtf8(mdk);
  if (std::error_code ec; fs::status(mdkPath, ec).type() == fs::file_type::not_found)
    return report(Cause::Missing, "tolvar setup " + verb, mdk, err);
  if (std::error_code ec; fs::exists(mdkPath, ec) && !fs::is_directory(mdkPath, ec)) {
    const std::string kind = fileKindName(mdkPath);
    return report(Cause::NotAFolder, "tolvar setup " + verb, mdk, err, (kind.empty() ? "is a file" : "is " + kind) + ", not a folder");
  }
  // The search ignores letter case, because the file may be spelled TOOLS.INI on a host file
  // system that tells the two spellings apart.
  if (const fs::path ini = findPathNoCase(mdkPath / "Tools.ini"); !fileKindName(ini).empty()) {
    const programmer::FileInfo info = programmer::inspectCodeFile(utf8FromPath(ini));
    return report(Cause::NotAFile, "tolvar setup " + verb, utf8FromPath(ini), err, programmer::fileProblemText(info));
  }

  // Declared before the integration, which is given pointers to ui and view through the context:
  // both have to outlive it.
  ConsoleUi ui(out, err, AnswerPolicy::Unattended, false);
  HeadlessSetupView view;
  view.folder = mdk;
  SetupContext ctx;
  ctx.ui = &ui;
  ctx.shell = &systemShell();
  ctx.view = &view;
  ctx.ownFolder = executableDir();
  ctx.title = "TolvarSetup";
  ctx.toolsMenuKey = toolsMenuKey();
  IdeIntegration setup(std::move(ctx));
  // Set before the first call on the integration, since the calls below work on this path.
  setup.toolsIniPath = mdk + "/Tools.ini";
  if (!setup.toolsIniExists()) {
    explainMissingToolsIni(verb, mdk, err);
    setup.refreshInstallState();  // reports the missing file as the dialog does
    return 1;
  }
  if (verb == "status") return printStatus(setup, out, err) ? 0 : 1;
  SetupReport report = verb == "install" ? setup.install() : setup.uninstall();
  printReport(verb, report, out, err);
  // Both are asked, so a run with no failed step still counts as incomplete when the front end has
  // counted an error.
  if (!report.ok() || ui.errors() != 0) {
    err << "tolvar setup " << verb << ": not complete in " << mdk << "\n";
    return 1;
  }
  out << (verb == "install" ? "Installed into " : "Uninstalled from ") << mdk << "\n";
  return 0;
}

}  // namespace tolvar::cli
