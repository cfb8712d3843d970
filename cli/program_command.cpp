/*
 * Carries one program command from its words to the target. The words are parsed into one options
 * struct and checked, the part is selected and the file loaded into the programmer, the option
 * boxes are changed on top of that, and the resulting image is taken as a copy. That state then
 * goes one of three ways: a dry run that describes the work, a job for a whole line of targets, or
 * a single run on the adapter. The order matters, because loading settles the part and its option
 * boxes, which the later steps read and change.
 */
#include "cli/program_command.h"

#include <algorithm>

#include "cli/code_input.h"
#include "cli/line_runner.h"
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

// The optional numbers keep "not given" apart from zero: --iwdgcnt 0 still sets the count to
// 00000, while leaving it out keeps the value that came with the part or project.
struct ProgramOptions {
  CodeInputOptions code;
  std::string file;
  std::string part;
  std::optional<uint32_t> iap;                        // the IAP area at this address
  std::vector<std::pair<std::string, bool>> options;  // NAME=on|off, in order
  std::optional<uint32_t> iwdgcnt;                    // 0..FFFFF
  bool truncate = false;                              // answer the truncation warning with OK
  bool skipUnchanged = false;                         // no erase and no programming when the target holds the image
  SessionOptions session;
};

// Sets the option boxes named on the command line; answers the error text
// for a name the part has no box for.
std::optional<std::string> applyOptions(programmer::Programmer& p, const ProgramOptions& o) {
  // Settings apply in command-line order, so with SWDP=on followed by SWDP=off the box ends
  // unchecked. An unknown name leaves the earlier boxes changed; the caller must stop then, as
  // runProgram does.
  for (const auto& option : o.options) {
    const std::string& name = option.first;
    const bool on = option.second;
    // Only enabled boxes take part, so a caption that the part has disabled counts as unknown and
    // is also left out of the list in the error text.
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
  // Comes after the last box and the count are set, so that it takes all of them in; an unknown
  // name returns before it.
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
    // The first equals sign splits the text: SWDP=on gives the name SWDP and the state ON, while
    // A=B=on gives the state B=ON and is refused. Without an equals sign the state is empty and
    // fails the same test, which keeps npos out of the substr calls.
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
  line.flag("--skip-unchanged", options.skipUnchanged,
            "read the target first: when it holds the image already, do not erase and program it (the code is "
            "still read back and compared, and the option bytes written)");
  addCodeInputOptions(line, &options.code);
  addSessionOptions(line, &options.session);
  addLineOptions(line, &options.session);
  if (auto status = line.parse(args, out, err)) return *status;
  if (!iap.empty() && !(options.iap = parseHexArgument(iap, 8)))
    return line.refuse("--iap needs a hexadecimal address, not \"" + iap + "\"", err);
  if (!iwdgcnt.empty() && !(options.iwdgcnt = parseHexArgument(iwdgcnt, 5)))
    return line.refuse("--iwdgcnt needs up to 5 hexadecimal digits, not \"" + iwdgcnt + "\"", err);
  if (auto problem = parseOptionSettings(settings, &options.options)) return line.refuse(*problem, err);
  if (options.file.empty()) return line.refuse("no code file given", err);

  // --truncate counts as a yes for the runner too, so either option lets the load cut an oversized
  // file instead of refusing it.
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
  // Taken after the last change to the part, because the same image gives the size in the dry run,
  // the data for the line job and the reference for the read-back.
  const std::vector<uint8_t> image = p.codeBytes();
  if (options.session.dryRun)
    return dryRun(options.session, "tolvar program",
                  format("erase the chip, program %s (%u bytes, checksum 0x%04X) into %s, read it back and compare "
                         "it, and write the option bytes %s",
                         options.file.c_str(), unsigned(image.size()), unsigned(p.currentPart.codeChecksum),
                         p.currentPart.name.c_str(), optionBytesText(p.currentPart).c_str()),
                  out, err);
  // --skip-unchanged is handed to the job as a flag, since the read-first check further down
  // covers just the single run.
  if (options.session.line())
    return runLine(targetLineJob("tolvar program", p, programmer::TargetSteps{}, image, {}, options.skipUnchanged),
                   options.session, line.output, out, err);
  programmer::TargetSteps steps;
  // An empty image has nothing to compare, so it goes straight to the plain run.
  if (options.skipUnchanged && !image.empty()) {
    if (int status = runner.run(options.session, readOnlySteps(uint32_t(image.size())), image)) return status;
    // Vector equality needs the same length as well as the same bytes, so a shorter read would
    // count as changed and lead to the full run.
    if (runner.result().read == image) {
      if (!line.output.quiet)
        err << "tolvar program: the target holds " << options.file << " already: no erase, no programming\n";
      steps = unchangedSteps();
    }
  }
  return runner.run(options.session, steps, image);
}

}  // namespace tolvar::cli
