/*
 * Looks for a newer published version and, once the user agrees, opens a web page to get it. Both
 * checks take the same path: the version file is downloaded to a temp file, read back as text, its
 * Version value is parsed and compared, and a box shows the verdict. They differ in the
 * comparison, in how failures are told and in which answers are stored. The last two functions
 * bind an HTTP client, the Ui and the settings into callbacks that can be run repeatedly.
 */
#include "common/update_check.h"

#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/errors.h"
#include "text/no_case.h"
#include "platform/environment.h"
#include "platform/paths.h"

namespace tolvar {

namespace {

constexpr char kProgrammerTitle[] = "Tolvar_Programmer";
constexpr char kProgrammerExe[] = "Tolvar_Programmer.exe";

std::string stripSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

uint32_t readWholeFile(const std::filesystem::path& file, std::string* text) {
  // Cleared first so that an older errno is not taken for the reason the open failed; an open that
  // fails without setting errno is reported as file not found.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) return errno ? errorFromErrno(errno) : kErrorFileNotFound;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return kErrorReadFault;
  return kOk;
}

Answer ask(Ui& ui, const std::string& text, const std::string& caption, Icon icon, Buttons buttons) {
  MessageBox box;
  box.text = text;
  box.caption = caption;
  box.icon = icon;
  box.buttons = buttons;
  return ui.messageBox(box);
}

}  // namespace

// The environment variable wins over the setting, and the setting over the default; an empty value
// counts as unset. Trailing slashes are cut from the first two because callers append a path
// directly to the result.
std::string updateServer(const Settings& settings, const std::string& section) {
  if (std::string env = environmentVariable(kUpdateServerEnv); !env.empty()) return stripSlashes(env);
  if (auto s = settings.getString(section, kUpdateServerKey); s && !s->empty()) return stripSlashes(*s);
  return kDefaultUpdateServer;
}

std::filesystem::path updateTempFolder() {
  std::filesystem::path dir = tempDir();
  return dir.empty() ? executableDir() : dir;
}

std::unique_ptr<HttpClient> programmerHttpClient() {
  HttpOptions o;
  o.userAgent = kProgrammerAgent;
  o.maxBodyBytes = kProgrammerVersionFileLimit;
  return createHttpClient(o);
}

std::unique_ptr<HttpClient> setupHttpClient() {
  HttpOptions o;
  o.userAgent = kSetupAgent;
  o.maxBodyBytes = kSetupVersionFileLimit;
  return createHttpClient(o);
}

// Looks at the prefix only, in any case. An empty or relative address, or one of another scheme,
// is not a web address.
bool isWebAddress(std::string_view address) {
  return startsWithNoCase(address, "http://") || startsWithNoCase(address, "https://");
}

// The gate in front of the shell for addresses read from the version file: a refused one returns
// false and opens nothing. True means the address was handed to the shell, not that a page
// appeared.
bool openWebPage(Shell& shell, std::string_view address) {
  if (!isWebAddress(address)) return false;
  shell.open(std::string(address));
  return true;
}

uint32_t downloadVersionFile(HttpClient& http, const std::string& server, const std::filesystem::path& file) {
  return http.get(server + kVersionFilePath, file);
}

uint32_t fetchVersionFile(const UpdateServices& services, std::string* text, std::filesystem::path* file) {
  std::filesystem::path folder = services.tempFolder.empty() ? updateTempFolder() : services.tempFolder;
  std::filesystem::path tmp;
  if (uint32_t err = createUniqueTempFile(folder, kTempFilePrefix, &tmp)) return err;
  // Set before the download, so the caller knows the path even when the download or the read then
  // fails.
  if (file) *file = tmp;
  if (uint32_t err = downloadVersionFile(*services.http, services.server, tmp)) return err;
  return readWholeFile(tmp, text);
}

uint32_t packVersion(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a & 0xFF) << 24 | (b & 0xFF) << 16 | (c & 0xFF) << 8 | (d & 0xFF);
}

std::string packedVersionText(uint32_t packed) {
  return format("%d.%d.%d.%d", int(packed >> 24), int(packed >> 16 & 0xFF), int(packed >> 8 & 0xFF),
                int(packed & 0xFF));
}

// ---- The programmer ----

ProgrammerUpdateStatus checkProgrammerVersion(const UpdateServices& services, const Version& own) {
  ProgrammerUpdateStatus st;
  std::string text;
  st.error = fetchVersionFile(services, &text);
  if (st.error != kOk) return st;
  ProfileString version = readProfileString(text, kVersionSection, "Version", kVersionChars);
  // A version file without a usable Version leaves error at kOk and haveVersion unset, so callers
  // must test both before using the texts.
  if (version.value.empty()) return st;
  st.haveVersion = true;
  auto f = parseDottedVersion(version.value);
  uint32_t published = packVersion(f[0], f[1], f[2], f[3]);
  uint32_t mine = packVersion(own.part[0], own.part[1], own.part[2], own.part[3]);
  st.fileText = packedVersionText(published);
  st.ownText = packedVersionText(mine);
  // Strictly lower: an equal or newer own version offers no update.
  st.updateAvailable = mine < published;
  st.url = readProfileString(text, kVersionSection, "URL", kUrlChars);
  return st;
}

std::string programmerUpToDateText(const std::string& ownText) {
  return format("Your version of Tolvar_Programmer is up to date.\n\nYour version : %s", ownText.c_str());
}

void runUpdateCheck(const UpdateServices& services, const Version& own, int mode) {
  ProgrammerUpdateStatus st = checkProgrammerVersion(services, own);
  // A failed check ends without a box in either mode.
  if (st.error != kOk || !st.haveVersion) return;
  Ui& ui = *services.ui;
  if (!st.updateAvailable) {
    // Only a check the user asked for says that nothing is new; every other mode stays quiet here.
    if (mode == kUpdateManual)
      ask(ui, programmerUpToDateText(st.ownText), kProgrammerTitle, Icon::Information, Buttons::Ok);
    return;
  }
  std::string text = format(
      "Your version : %s,\nNew version : %s,\nAn update package is available, do you wnat to download it?\n\n",
      st.ownText.c_str(), st.fileText.c_str());
  Settings& settings = *services.settings;
  if (mode == kUpdateManual) {
    text += "Yes : download now\nNo : skip";
    if (ask(ui, text, kProgrammerTitle, Icon::Warning, Buttons::YesNo) == Answer::Yes) {
      // The manual check opens the download page on the server, while the automatic one below
      // opens the URL named in the version file. Only Yes touches the stored setting here.
      openWebPage(*services.shell, services.server + kDownloadPagePath);
      settings.setInt(kProgrammerSection, kCheckVersionKey, 1);
    }
    return;
  }
  text += "Yes : download now\nNo : stop check when app start up\nCancel : check at next time";
  switch (ask(ui, text, kProgrammerTitle, Icon::Warning, Buttons::YesNoCancel)) {
    case Answer::Yes:
      // A cut address would lead elsewhere: only a whole one is opened.
      if (!st.url.truncated) openWebPage(*services.shell, st.url.value);
      settings.setInt(kProgrammerSection, kCheckVersionKey, 1);
      break;
    case Answer::No: settings.setInt(kProgrammerSection, kCheckVersionKey, 0); break;
    // Cancel, and any answer other than Yes or No, keeps the check switched on; only No stores 0.
    default: settings.setInt(kProgrammerSection, kCheckVersionKey, 1); break;
  }
}

// ---- The setup ----

SetupVerdict compareForSetup(const Version& p, const Version& f) {
  if (p.part[2] != f.part[2]) return SetupVerdict::Nothing;
  for (int i : {0, 1, 3}) {
    if (p.part[i] < f.part[i]) return SetupVerdict::UpdateAvailable;
    if (p.part[i] > f.part[i]) return SetupVerdict::Nothing;
  }
  return SetupVerdict::UpToDate;
}

std::string programmerFileName() {
#ifdef _WIN32
  return kProgrammerExe;
#else
  return kProgrammerTitle;
#endif
}

void runUpdateCheck(const UpdateServices& services, const SetupUpdateHooks& hooks) {
  // Only the presence of this version matters; the comparison below uses the version read from the
  // programmer's file.
  if (!hooks.ownVersion) return;
  Settings& settings = *services.settings;
  // 255 stands for a setting not stored yet. The 1 is written before the download, so it remains
  // even when the check fails.
  if (settings.getInt(kSetupSection, kCheckVersionKey, 255) == 255)
    settings.setInt(kSetupSection, kCheckVersionKey, 1);

  std::string text;
  if (uint32_t err = fetchVersionFile(services, &text)) {
    hooks.showErrorCode(hooks.title, err);
    return;
  }
  ProfileString version = readProfileString(text, kVersionSection, "Version", kVersionChars);
  if (!version.found) {
    // The profile read reports a missing value as a missing file.
    hooks.showErrorCode(hooks.title, kErrorFileNotFound);
    return;
  }
  Version published;  // an empty value counts as 0.0.0.0
  auto f = parseDottedVersion(version.value);
  // Parts keep 16 bits here, against the 8 that packVersion keeps for the programmer's check.
  for (int i = 0; i < 4; ++i) published.part[i] = uint16_t(f[size_t(i)]);

  Version programmer;
  // A missing hook or an unreadable programmer file ends the check without a message, unlike the
  // download and version file errors above.
  if (!hooks.readProductVersion || hooks.readProductVersion(pathFromUtf8(programmerFileName()), true, &programmer) != kOk) return;

  const Version& p = programmer;
  const Version& n = published;
  switch (compareForSetup(p, n)) {
    case SetupVerdict::Nothing: return;
    case SetupVerdict::UpToDate:
      ask(*services.ui,
          format("Your Version of %s is up to date.\nCurrent version : %d.%d.%d.%d", kProgrammerExe, p.part[0],
                 p.part[1], p.part[2], p.part[3]),
          hooks.title, Icon::Information, Buttons::Ok);
      return;
    case SetupVerdict::UpdateAvailable: break;
  }
  std::string box = format(
      "Your version of %s : %d.%d.%d.%d,\nNew Version : %d.%d.%d.%d,\nAn update package is available, do you want "
      "to download it?\n\nYes : Download now\nNo : skip",
      kProgrammerExe, p.part[0], p.part[1], p.part[2], p.part[3], n.part[0], n.part[1], n.part[2], n.part[3]);
  // Any answer but Yes ends here, and no answer is stored.
  if (ask(*services.ui, box, hooks.title, Icon::Warning, Buttons::YesNo) != Answer::Yes) return;
  ProfileString url = readProfileString(text, kVersionSection, "URL", kUrlChars);
  // A cut address is not opened, and openWebPage refuses a value that is not a web address.
  if (!url.truncated) openWebPage(*services.shell, url.value);
}

// ---- Ready-made checks ----

namespace {

// Holds plain pointers to its arguments, so the result must not outlive them.
UpdateServices liveServices(HttpClient& http, Ui& ui, Settings& settings, const char* section) {
  UpdateServices s;
  s.http = &http;
  s.ui = &ui;
  s.shell = &systemShell();
  s.settings = &settings;
  s.server = updateServer(settings, section);
  return s;
}

}  // namespace

std::function<void(int mode)> programmerUpdateCheck(Ui& ui, Settings& settings, std::optional<Version> own) {
  // Shared because std::function needs a copyable callable, which a captured unique_ptr would
  // prevent; copies of the callback use the same client. Ui and settings are held by reference and
  // must outlive the callback.
  std::shared_ptr<HttpClient> http = programmerHttpClient();
  return [http, &ui, &settings, own](int mode) {
    // The services are built anew on each call, so a changed server setting applies from the next
    // check. Without an own version the callback does nothing.
    if (own) runUpdateCheck(liveServices(*http, ui, settings, kProgrammerSection), *own, mode);
  };
}

std::function<void()> setupUpdateCheck(Ui& ui, Settings& settings, SetupUpdateHooks hooks) {
  std::shared_ptr<HttpClient> http = setupHttpClient();
  // The hooks move into the callback, but whatever they refer to must live as long as it does,
  // like ui and settings.
  return [http, &ui, &settings, hooks = std::move(hooks)] {
    runUpdateCheck(liveServices(*http, ui, settings, kSetupSection), hooks);
  };
}

}  // namespace tolvar
