// The IDE's TOOLS.INI as the setup edits it: Install registers the driver in
// the driver lists of [ARMADS] and [ARM], Uninstall takes every entry of ours
// out again, whatever else the file holds. The edits run in memory; the paths
// the file names are also mapped one by one through a Wine prefix.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "setup/ide_integration.h"
#include "setup/ini_file.h"
#include "common/wine_paths.h"
#include "platform/paths.h"
#include "tests/fuzz/fuzz_input.h"

namespace fs = std::filesystem;

namespace {

// A Wine prefix with drive C: and the IDE's folder in it, made once.
struct Prefix {
  fs::path root = tolvar::fuzz::scratchFolder() / "wine";
  fs::path mdk = root / "drive_c" / "Keil_v5";
  Prefix() {
    fs::create_directories(mdk / "UV4");
    fs::create_directories(root / "dosdevices");
    std::error_code ec;
    fs::create_directory_symlink("../drive_c", root / "dosdevices" / "c:", ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Prefix prefix;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Every value of the file as an IDE path.
  const auto doc = tolvar::setup::IniDocument::parse(text);
  for (const auto& section : doc.sections)
    for (const auto& line : section.lines) {
      fs::path out;
      (void)tolvar::mapIdePath(tolvar::setup::iniLineValue(line), prefix.root, prefix.mdk, &out);
    }

  // Install's and uninstall's edits, in memory; only the last check reads a
  // file, as the setup's status does.
  tolvar::setup::SetupContext ctx;
  ctx.ownFolder = prefix.root / "empty";
  tolvar::setup::IdeIntegration setup(ctx);
  tolvar::setup::SetupReport report;
  const std::string installed = setup.registerDriverIn(text, &report);
  const std::string removed = setup.unregisterDriverIn(installed);
  tolvar::fuzz::writeFile(prefix.mdk / "TOOLS.INI", removed);
  setup.toolsIniPath = tolvar::utf8FromPath(prefix.mdk / "Tools.ini");
  for (const char* section : {"ARMADS", "ARM"}) {
    std::string key;
    if (setup.findDriverKey(section, &key) == 1) std::abort();  // an entry of ours was left
  }
  return 0;
}
