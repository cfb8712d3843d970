#include "cli/program_command.h"

#include <algorithm>

#include "cli/code_input.h"
#include "cli/target_operation.h"
#include "programmer/shell/programmer.h"
#include "text/no_case.h"

namespace tolvar::cli {

namespace {

constexpr const char* kProgramUsage =
    "usage: tolvar program FILE --part NAME [--iap ADDR] [--option NAME=on|off ...]\n"
    "                      [--iwdgcnt HEX] [--truncate] [--yes] [--sim [--sim-arg ARG ...]]\n"
    "       tolvar program JOB.zpf [--option NAME=on|off ...] [--yes] [--sim ...]\n";
constexpr const char* kProgramAbout =
    "  Runs Update Target: opens the Brisa adapter, checks its firmware, starts the\n"
    "  target link, checks the part, erases the chip, programs FILE, reads it back\n"
    "  and compares it, writes the option bytes and prints the result.\n"
    "  FILE is the code file: Intel HEX, S-record or ELF by its content, else raw\n"
    "  binary; loaded as Load File does, in the AP area at 0. A file that breaks its\n"
    "  format or holds no code is refused before the adapter is touched.\n"
    "  A project file (JOB.zpf, or raw bytes ending in a project trailer) gives the\n"
    "  part, the option bytes and the code, as the programmer's project load does;\n"
    "  --option and --iwdgcnt then change its option bytes.\n";

struct ProgramOptions {
  CodeInputOptions code;
  std::string file;
  std::string part;
  std::optional<uint32_t> iap;                        // the IAP area at this address
  std::vector<std::pair<std::string, bool>> options;  // NAME=on|off, in order
  std::optional<uint32_t> iwdgcnt;                    // 0..FFFFF
  bool truncate = false;                              // answer the truncation warning with OK
  SessionOptions session;
};

// Sets the option boxes named on the command line; answers the error text
// for a name the part has no box for.
std::optional<std::string> applyOptions(programmer::Programmer& p, const ProgramOptions& o) {
  for (const auto& [name, on] : o.options) {
    auto box = std::find_if(p.options.begin(), p.options.end(), [&name](const programmer::OptionCheckBox& b) {
      return b.enabled && equalsNoCase(b.caption, name);
    });
    if (box == p.options.end()) {
      std::string known;
      for (const programmer::OptionCheckBox& b : p.options)
        if (b.enabled) known += (known.empty() ? "" : ", ") + b.caption;
      return "the part has no option \"" + name + "\" (options: " + (known.empty() ? "none" : known) + ")";
    }
    box->checked = on;
  }
  if (o.iwdgcnt) p.iwdgText = format("%05X", unsigned(*o.iwdgcnt));
  p.readBackOptions();
  return std::nullopt;
}

}  // namespace

// Reads the option boxes' settings "NAME=on|off"; answers the error text
// for a malformed one.
std::optional<std::string> parseOptionSettings(const std::vector<std::string>& settings,
                                               std::vector<std::pair<std::string, bool>>* out) {
  for (const std::string& value : settings) {
    const size_t eq = value.find('=');
    const std::string state = eq == std::string::npos ? "" : upperAscii(value.substr(eq + 1));
    if (eq == 0 || (state != "ON" && state != "OFF")) return "--option needs NAME=on or NAME=off, not \"" + value + "\"";
    out->emplace_back(value.substr(0, eq), state == "ON");
  }
  return std::nullopt;
}

int runProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  ProgramOptions options;
  CommandLine line("tolvar program", kProgramUsage, kProgramAbout, kAdapterExitHelp);
  std::string iap, iwdgcnt;
  std::vector<std::string> settings;
  line.option("FILE", options.file, "the code file").text(" ");
  addPartOption(line, &options.part);
  line.option("--iap", iap, "load FILE in the IAP area at ADDR (hexadecimal) instead").text("ADDR");
  line.repeatable("--option", settings,
                "set an option box by its caption (SWDP, IWDGMODE, IWDGINTMASK, IWDGON; on = checked), "
                "repeatable; the others keep the part's defaults")
      .text("NAME=on|off");
  line.option("--iwdgcnt", iwdgcnt, "the IWDGCNT value, up to 5 hexadecimal digits").text("HEX");
  line.flag("--truncate", options.truncate,
                    "answer the warning for a file larger than the part's code area with OK (cut at the limit); "
                    "without it (or --yes) it is refused");
  addCodeInputOptions(line, &options.code);
  addSessionOptions(line, &options.session);
  if (auto status = line.parse(args, out, err)) return *status;
  if (!iap.empty() && !(options.iap = parseHexArgument(iap, 8)))
    return line.refuse("--iap needs a hexadecimal address, not \"" + iap + "\"", err);
  if (!iwdgcnt.empty() && !(options.iwdgcnt = parseHexArgument(iwdgcnt, 5)))
    return line.refuse("--iwdgcnt needs up to 5 hexadecimal digits, not \"" + iwdgcnt + "\"", err);
  if (auto problem = parseOptionSettings(settings, &options.options)) return line.refuse(*problem, err);
  if (options.file.empty()) return line.refuse("no code file given", err);

  TargetRunner runner(out, err, line.output, options.session.yes || options.truncate, "tolvar program");
  programmer::Programmer& p = runner.programmer();
  if (int status = selectPartAndLoad(p, runner.view(), options.part, options.file, options.iap, options.code,
                                     line.output, "tolvar program", err))
    return status;
  if (auto problem = applyOptions(p, options)) {
    err << "tolvar program: " << *problem << "\n";
    return kExitBadInput;
  }
  if (p.currentPart.codeSize == 0)
    err << "tolvar program: " << options.file << " holds no code; only the option bytes are written\n";
  const std::vector<uint8_t> image = p.codeBytes();
  return runner.run(options.session, programmer::TargetSteps{}, image);
}

}  // namespace tolvar::cli
