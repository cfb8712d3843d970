#include "cli/check_update.h"

#include "common/update_check.h"
#include "platform/errors.h"

namespace tolvar::cli {

int runCheckUpdate(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (!args.empty()) {
    err << "usage: tolvar check-update\n"
           "  The server is $" << kUpdateServerEnv << ", else the programmer's setting \"" << kUpdateServerKey
        << "\", else " << kDefaultUpdateServer << ".\n";
    return 2;
  }
  std::optional<Version> own = tableVersion(ownResources());
  if (!own) {
    err << "tolvar check-update: the programmer's own version is missing\n";
    return 1;
  }
  Settings settings = Settings::forApplication(kCompanyKey, "Tolvar_Programmer");
  std::unique_ptr<HttpClient> http = programmerHttpClient();
  UpdateServices services;
  services.http = http.get();
  services.settings = &settings;
  services.server = updateServer(settings, kProgrammerSection);

  ProgrammerUpdateStatus st = checkProgrammerVersion(services, *own);
  if (st.error != kOk) {
    err << "tolvar check-update: " << services.server << kVersionFilePath << ": " << errorMessage(st.error)
        << " (error " << st.error << ")\n";
    return 1;
  }
  if (!st.haveVersion) {
    err << "tolvar check-update: the published file names no version\n";
    return 1;
  }
  if (!st.updateAvailable) {
    out << programmerUpToDateText(st.ownText) << "\n";
    return 0;
  }
  out << "Your version : " << st.ownText << ",\nNew version : " << st.fileText
      << ",\nAn update package is available.\n";
  std::string page = services.server + kDownloadPagePath;
  if (isWebAddress(page)) out << "Download page : " << page << "\n";
  return 0;
}

}  // namespace tolvar::cli
