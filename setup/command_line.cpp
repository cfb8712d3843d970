/*
 * Answers a lone --help, -h or --version with the text to print and gives nullopt for any other
 * arguments, so that the caller opens the window.
 */
#include "setup/command_line.h"

namespace tolvar::setup {

std::optional<std::string> setupCommandLineAnswer(const std::vector<std::string>& args,
                                                  const ResourceTable* resources) {
  // An option beside a second argument is not answered.
  if (args.size() != 1) return std::nullopt;
  if (args[0] == "--help" || args[0] == "-h")
    return "Usage: TolvarSetup\n"
           "\n"
           "Opens the setup's window: choose the IDE's folder, then Install or\n"
           "Uninstall the programmer and the adapter's driver, or update the\n"
           "adapter's firmware. From a terminal the same is done by\n"
           "\"tolvar setup install|uninstall|status --mdk FOLDER\" and\n"
           "\"tolvar setup firmware-update\".\n"
           "\n"
           "Options:\n"
           "  -h, --help   print this help and exit\n"
           "  --version    print the version and exit\n";
  if (args[0] == "--version") {
    const Version v = tableVersion(resources).value_or(Version{});
    return "TolvarSetup " + std::to_string(v.part[0]) + "." + std::to_string(v.part[1]) + "." +
           std::to_string(v.part[2]) + "." + std::to_string(v.part[3]) + "\n";
  }
  return std::nullopt;
}

}  // namespace tolvar::setup
