// The IDE's TOOLS.INI as the setup edits it: Install registers the driver in
// the driver lists of [ARMADS] and [ARM] and maps the IDE's paths through the
// Wine prefix, Uninstall takes every entry of ours out again, whatever else
// the file holds. The paths the file names are also mapped one by one.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "setup/ide_integration.h"
#include "setup/ini_file.h"
#include "common/wine_paths.h"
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
  tolvar::fuzz::writeFile(prefix.mdk / "TOOLS.INI", text);

  // Every value of the file as an IDE path.
  const auto doc = tolvar::setup::IniDocument::parse(text);
  for (const auto& section : doc.sections)
    for (const auto& line : section.lines) {
      fs::path out;
      (void)tolvar::mapIdePath(tolvar::setup::iniLineValue(line), prefix.root, prefix.mdk, &out);
    }

  tolvar::setup::SetupContext ctx;
  ctx.ownFolder = prefix.root / "empty";  // no files to copy, no registry: those steps fail
  tolvar::setup::IdeIntegration setup(ctx);
  setup.toolsIniPath = (prefix.mdk / "Tools.ini").string();
  (void)setup.status();
  setup.install();
  (void)setup.status();
  setup.uninstall();
  for (const char* section : {"ARMADS", "ARM"}) {
    std::string key;
    if (setup.findDriverKey(section, &key) == 1) std::abort();  // an entry of ours was left
  }
  return 0;
}
