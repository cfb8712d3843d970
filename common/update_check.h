// The update check of both programs: download tools_version.ini from the
// update server, compare the published version with a local one and offer
// the download page.
//
// The programmer: runUpdateCheck(services, ownVersion, mode), mode 1 at start-up
// and 0 from the "Check update" command. Every failure is silent.
// The setup: runUpdateCheck(services, hooks), run by its system command 0x400;
// failures go through the hooks' error box.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/version_file.h"
#include "platform/http_client.h"
#include "platform/resources.h"
#include "platform/settings.h"
#include "platform/shell.h"
#include "platform/ui.h"

namespace tolvar {

inline constexpr char kVersionFilePath[] = "/upload/media/8051/Tools/tools_version.ini";
inline constexpr char kDownloadPagePath[] = "/zh-tw/support/downloadDocument/274/979";
// The server used when neither the environment nor the settings name one.
inline constexpr char kDefaultUpdateServer[] = "https://updates.tolvar.example";
inline constexpr char kUpdateServerEnv[] = "TOLVAR_UPDATE_SERVER";
inline constexpr char kUpdateServerKey[] = "UpdateServer";
inline constexpr char kProgrammerAgent[] = "TolvarAgent";
inline constexpr char kSetupAgent[] = "ZT_Agent";
inline constexpr char kTempFilePrefix[] = "ICP";
// The setup keeps the version file in a 64 KiB buffer; a larger file fails with 8.
inline constexpr uint64_t kSetupVersionFileLimit = 64 * 1024;
// The programmer reads the file whole too; a few hundred bytes are usual.
inline constexpr uint64_t kProgrammerVersionFileLimit = 1024 * 1024;

inline constexpr char kProgrammerSection[] = "Settings";
inline constexpr char kSetupSection[] = "Setting";
inline constexpr char kCheckVersionKey[] = "CheckVersion";

enum UpdateMode : int { kUpdateManual = 0, kUpdateStartUp = 1 };

// The update server's base address: $TOLVAR_UPDATE_SERVER, else the value
// "UpdateServer" of the given settings section, else kDefaultUpdateServer;
// without trailing slashes.
std::string updateServer(const Settings& settings, const std::string& section);

// The folder for the temporary file: the system's, else the executable's.
std::filesystem::path updateTempFolder();

// The clients of the two programs (user agent and bounds set).
std::unique_ptr<HttpClient> programmerHttpClient();
std::unique_ptr<HttpClient> setupHttpClient();

// True for an address with the http or https scheme (any case).
bool isWebAddress(std::string_view address);
// Opens an http/https address through the shell; anything else is passed
// over. Answers whether it was opened.
bool openWebPage(Shell& shell, std::string_view address);

// What a check talks to.
struct UpdateServices {
  HttpClient* http = nullptr;
  Ui* ui = nullptr;
  Shell* shell = nullptr;
  Settings* settings = nullptr;
  std::string server;                // base address, see updateServer()
  std::filesystem::path tempFolder;  // empty: updateTempFolder()
};

// Downloads tools_version.ini from the server into file; 0 or an error code.
uint32_t downloadVersionFile(HttpClient& http, const std::string& server, const std::filesystem::path& file);

// Creates the temporary file, downloads into it and reads it back.
// 0 or an error code.
uint32_t fetchVersionFile(const UpdateServices& services, std::string* text, std::filesystem::path* file = nullptr);

// a << 24 | b << 16 | c << 8 | d with each part cut to 8 bits.
uint32_t packVersion(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
std::string packedVersionText(uint32_t packed);  // "%d.%d.%d.%d"

// ---- The programmer ----

struct ProgrammerUpdateStatus {
  uint32_t error = 0;         // the download's error; 0 when the file was read
  bool haveVersion = false;   // "Version" was present and not empty
  bool updateAvailable = false;
  std::string ownText;        // own version, parts cut to 8 bits
  std::string fileText;       // published version, parts cut to 8 bits
  ProfileString url;          // "URL" of the file
};

// Steps 1 to 4 without any box: download, read and compare.
ProgrammerUpdateStatus checkProgrammerVersion(const UpdateServices& services, const Version& own);

// The manual check's box when nothing newer is published.
std::string programmerUpToDateText(const std::string& ownText);

// The whole check; mode kUpdateManual (0) or kUpdateStartUp (1).
void runUpdateCheck(const UpdateServices& services, const Version& own, int mode);

// ---- The setup ----

struct SetupUpdateHooks {
  std::optional<Version> ownVersion;  // none: the check ends silently
  std::string title;                  // the program name, title of every box
  // Reads the product version of a file (relative: in the setup's folder);
  // 0 or an error code.
  std::function<uint32_t(const std::filesystem::path& file, bool relative, Version* out)> readProductVersion;
  // The setup's error box (title, code, no extra line).
  std::function<void(const std::string& title, uint32_t code)> showErrorCode;
};

enum class SetupVerdict { Nothing, UpdateAvailable, UpToDate };
// The setup's rule over four 16-bit parts: third parts differ: nothing; else
// major, minor, fourth: the first that differs decides.
SetupVerdict compareForSetup(const Version& programmer, const Version& published);

// The programmer's file name beside the setup, as this platform names it.
std::string programmerFileName();

void runUpdateCheck(const UpdateServices& services, const SetupUpdateHooks& hooks);

// ---- Ready-made checks for the programs' hooks ----
// Each call builds its services afresh: the server from the environment or
// the settings (section "Settings" / "Setting"), the system's temporary
// folder, the system shell, and the program's own HTTP client. ui and
// settings must outlive the returned function.

// The programmer's runUpdateCheck(mode); own: the programmer's product version
// (none: every check ends silently).
std::function<void(int mode)> programmerUpdateCheck(Ui& ui, Settings& settings, std::optional<Version> own);
// The setup's runUpdateCheck().
std::function<void()> setupUpdateCheck(Ui& ui, Settings& settings, SetupUpdateHooks hooks);

}  // namespace tolvar
