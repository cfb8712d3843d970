// tolvar: the command-line front end over the programmer's and the setup's
// core. "tolvar COMMAND [ARGS]"; each command is one entry of the table below
// and one source file of its own.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "cli/check_update.h"
#include "cli/command.h"
#include "cli/firmware_command.h"
#include "cli/image_command.h"
#include "cli/list_command.h"
#include "cli/offline_command.h"
#include "cli/options.h"
#include "cli/parts_command.h"
#include "cli/program_command.h"
#include "cli/report.h"
#include "cli/setup_command.h"
#include "cli/target_command.h"
#include "cli/zpf_command.h"
#include "platform/terminal.h"
#include "platform/ui.h"

namespace {

using tolvar::cli::Command;

// The subcommands, in the order the overview lists them.
constexpr Command kCommands[] = {
    {"parts", "list the MCU series and parts", tolvar::cli::runParts},
    {"list", "list the adapters: identity, serial number, firmware, where, usable", tolvar::cli::runList},
    {"image", "build a code image from code files as Load File does", tolvar::cli::runImage},
    {"program", "program a code file into the target (Update Target)", tolvar::cli::runProgram},
    {"verify", "compare the target's code with a code file, writing nothing", tolvar::cli::runVerify},
    {"read", "read the target's code into a file", tolvar::cli::runRead},
    {"erase", "erase the chip", tolvar::cli::runErase},
    {"offline", "store an off-line programming job in the adapter (Update Programmer)", tolvar::cli::runOffline},
    {"firmware", "check or update the adapter's firmware", tolvar::cli::runFirmware},
    {"zpf", "save a project file, show its trailer, print its request form", tolvar::cli::runZpf},
    {"check-update", "ask the update server for a newer programmer", tolvar::cli::runCheckUpdate},
    {"setup", "install into or uninstall from Keil MDK, status, adapter firmware update", tolvar::cli::runSetup},
};

// The caller picks the stream: std::cout when the list was asked for, std::cerr when it follows a
// mistake, so that piped output stays free of it.
void overview(std::ostream& out) {
  out << "usage: tolvar [--version] COMMAND [ARGS]   (tolvar COMMAND --help for its options)\n\ncommands:\n";
  for (const Command& c : kCommands) out << tolvar::format("  %-14s%s\n", c.name, c.summary);
}

// Decides in a fixed order and returns at the first match: a malformed option, --version, help, no
// command, a leftover option, then the table. --version therefore wins when --help is given too.
int run(int argc, char** argv) {
  // The options before the command; the command's name and its words stay.
  tolvar::cli::TopLevelWords words;
  if (auto problem = tolvar::cli::parseTopLevel(argc, argv, &words)) {
    std::cerr << "tolvar: " << *problem << "\n";
    overview(std::cerr);
    return tolvar::cli::kExitBadInput;
  }
  const bool help = words.help, version = words.version;
  std::vector<std::string> args = std::move(words.rest);
  if (version) {
    std::cout << "tolvar " << TOLVAR_VERSION << "\n";
    return tolvar::cli::kExitOk;
  }
  // The word help is taken before the table is searched, so an entry of that name in kCommands
  // would not be reached.
  if (help || (!args.empty() && args[0] == "help")) {
    overview(std::cout);
    return tolvar::cli::kExitOk;
  }
  if (args.empty()) {
    overview(std::cerr);
    return tolvar::cli::kExitBadInput;
  }
  // parseTopLevel leaves an option it does not know among the remaining words instead of failing,
  // so it shows up here as the first word.
  if (args[0].starts_with("-")) {
    std::cerr << "tolvar: unknown option \"" << args[0] << "\"\n";
    overview(std::cerr);
    return tolvar::cli::kExitBadInput;
  }
  for (const Command& c : kCommands) {
    if (args[0] == c.name) {
      // The command gets the words after its own name: "tolvar parts --json" calls runParts with
      // just {"--json"}.
      const int status = c.run(std::vector<std::string>(args.begin() + 1, args.end()), std::cout, std::cerr);
      tolvar::cli::Report::get().finish(status);
      return status;
    }
  }
  std::cerr << "tolvar: unknown command \"" << args[0] << "\"\n";
  overview(std::cerr);
  return tolvar::cli::kExitBadInput;
}

}  // namespace

// The char pointers passed to run() point into the strings of utf8, so that vector must stay alive
// and unchanged until run() returns.
int main(int argc, char** argv) {
  std::vector<std::string> utf8 = tolvar::utf8Arguments(argc, argv);
  std::vector<char*> words;
  for (std::string& w : utf8) words.push_back(w.data());
  // Ends the array with a null as argv does; the count passed below leaves it out.
  words.push_back(nullptr);
  const int status = run(int(utf8.size()), words.data());
  // Output that could not be written (a full disk, /dev/full, a closed pipe)
  // fails the command, also when everything else went well.
  std::cout.flush();
  // Cleared first so that an old errno is not reported as the reason. If only ferror() reports a
  // failure, left by an earlier write, e stays 0 and the message gives no reason.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int e = errno;
    std::fprintf(stderr, "tolvar: the output could not be written%s%s\n", e ? ": " : "", e ? std::strerror(e) : "");
    // Only a success is turned into a failure; a command that had already failed keeps its more
    // specific status.
    return status == tolvar::cli::kExitOk ? tolvar::cli::kExitFailed : status;
  }
  return status;
}
