/*
 * Runs one update check from the command line: it settles the program's own version and the
 * server, lets checkProgrammerVersion fetch and compare, and turns the status into text and an
 * exit status. The failure cases are told apart in order, from a missing HTTP library to a
 * published file without a version, before the result is trusted as up to date or newer.
 */
#include "cli/check_update.h"

#include "cli/command.h"
#include "cli/options.h"
#include "common/update_check.h"
#include "platform/errors.h"
#include "platform/http_client.h"

namespace tolvar::cli {

int runCheckUpdate(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CommandLine line("tolvar check-update", "usage: tolvar check-update\n",
                   std::string("  Asks the update server for the published programmer version and prints what\n"
                               "  the programmer's \"Check update\" would show. The server is $") +
                       kUpdateServerEnv + ",\n  else the programmer's setting \"" + kUpdateServerKey + "\", else " +
                       kDefaultUpdateServer + ".\n");
  // A status here means that parsing has already settled the run, so nothing is asked of the
  // server.
  if (auto status = line.parse(args, out, err)) return *status;
  std::optional<Version> own = tableVersion(ownResources());
  if (!own) {
    err << "tolvar check-update: the programmer's own version is missing\n";
    return kExitFailed;
  }
  Settings settings = Settings::forApplication(kCompanyKey, "Tolvar_Programmer");
  std::unique_ptr<HttpClient> http = programmerHttpClient();
  UpdateServices services;
  // services borrows both the client and the settings as plain pointers; the two locals must
  // outlive the check.
  services.http = http.get();
  services.settings = &settings;
  services.server = updateServer(settings, kProgrammerSection);

  ProgrammerUpdateStatus st = checkProgrammerVersion(services, *own);
  if (st.error == kErrorModNotFound) {
    err << "tolvar check-update: " << httpClientLibraryMissingText() << "\n";
    return kExitFailed;
  }
  if (st.error != kOk) {
    err << "tolvar check-update: " << services.server << kVersionFilePath << ": " << errorMessage(st.error)
        << " (error " << st.error << ")\n";
    return kExitFailed;
  }
  // Has to come before the updateAvailable test, or a file without a version would be reported as
  // up to date.
  if (!st.haveVersion) {
    err << "tolvar check-update: the published file names no version\n";
    return kExitFailed;
  }
  if (!st.updateAvailable) {
    out << programmerUpToDateText(st.ownText) << "\n";
    return kExitOk;
  }
  out << "Your version : " << st.ownText << ",\nNew version : " << st.fileText
      << ",\nAn update package is available.\n";
  std::string page = services.server + kDownloadPagePath;
  // The address is built from a server that can be configured, so the line is left out when the
  // result is not a web address.
  if (isWebAddress(page)) out << "Download page : " << page << "\n";
  return kExitOk;
}

}  // namespace tolvar::cli
