#include "cli/program_command.h"

#include <unistd.h>

#include <algorithm>

#include "hexedit/model/hex_model.h"
#include "platform/clock.h"
#include "programmer/link/update_target.h"
#include "programmer/shell/programmer.h"

namespace tolvar::cli {

namespace {

constexpr const char* kProgramUsage =
    "usage: tolvar program FILE --part NAME [--iap ADDR] [--option NAME=on|off ...]\n"
    "                      [--iwdgcnt HEX] [--truncate] [--yes] [--sim [--sim-arg ARG ...]]\n"
    "  Runs Update Target: opens the Brisa adapter, checks its firmware, starts the\n"
    "  target link, checks the part, erases the chip, programs FILE, reads it back\n"
    "  and compares it, writes the option bytes and prints the result.\n"
    "  FILE          the code file: raw binary, or Intel HEX by the extension .hex;\n"
    "                loaded as Load File does, in the AP area at 0\n"
    "  --part NAME   the part, matched as on the programmer's command line (the\n"
    "                beginning of its name, any letter case); see tolvar parts\n"
    "  --iap ADDR    load FILE in the IAP area at ADDR (hexadecimal) instead\n"
    "  --option NAME=on|off\n"
    "                set an option box by its caption (SWDP, IWDGMODE, IWDGINTMASK,\n"
    "                IWDGON; on = checked), repeatable; the others keep the part's\n"
    "                defaults\n"
    "  --iwdgcnt HEX the IWDGCNT value, up to 5 hexadecimal digits\n"
    "  --truncate    answer the warning for a file larger than the part's code area\n"
    "                with OK (cut at the limit); without it (or --yes) it is refused\n";

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Sets the option boxes named on the command line; answers the error text
// for a name the part has no box for.
std::optional<std::string> applyOptions(programmer::Programmer& p, const ProgramOptions& o) {
  for (const auto& [name, on] : o.options) {
    auto box = std::find_if(p.options.begin(), p.options.end(), [&](const programmer::OptionCheckBox& b) {
      return b.enabled && upper(b.caption) == upper(name);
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

std::optional<std::string> parseProgramOptions(const std::vector<std::string>& args, ProgramOptions* out) {
  *out = ProgramOptions{};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string error;
    if (takeSessionOption(args, i, &out->session, &error)) {
      if (!error.empty()) return error;
      continue;
    }
    std::string key = a, value;
    const bool takesValue = a == "--part" || a == "--iap" || a == "--option" || a == "--iwdgcnt";
    if (takesValue) {
      if (i + 1 >= args.size()) return a + " needs a value";
      value = args[++i];
    } else if (const size_t eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
      key = a.substr(0, eq);
      value = a.substr(eq + 1);
      if (key != "--part" && key != "--iap" && key != "--option" && key != "--iwdgcnt")
        return "unknown option \"" + a + "\"";
    }
    if (key == "--part") {
      out->part = value;
    } else if (key == "--iap") {
      out->iap = parseHexArgument(value, 8);
      if (!out->iap) return "--iap needs a hexadecimal address, not \"" + value + "\"";
    } else if (key == "--iwdgcnt") {
      out->iwdgcnt = parseHexArgument(value, 5);
      if (!out->iwdgcnt) return "--iwdgcnt needs up to 5 hexadecimal digits, not \"" + value + "\"";
    } else if (key == "--option") {
      const size_t eq = value.find('=');
      const std::string state = eq == std::string::npos ? "" : upper(value.substr(eq + 1));
      if (eq == 0 || (state != "ON" && state != "OFF"))
        return "--option needs NAME=on or NAME=off, not \"" + value + "\"";
      out->options.emplace_back(value.substr(0, eq), state == "ON");
    } else if (a == "--truncate") {
      out->truncate = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option \"" + a + "\"";
    } else if (!out->file.empty()) {
      return "more than one code file (\"" + out->file + "\", \"" + a + "\")";
    } else {
      out->file = a;
    }
  }
  if (out->file.empty()) return std::string("no code file given");
  if (out->part.empty()) return std::string("--part is missing");
  return std::nullopt;
}

int runProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (wantsHelp(args)) {
    out << kProgramUsage << kSessionOptionsHelp << kAdapterExitHelp;
    return kExitOk;
  }
  ProgramOptions options;
  if (auto problem = parseProgramOptions(args, &options)) {
    err << "tolvar program: " << *problem << "\n" << kProgramUsage;
    return kExitBadInput;
  }
  ConsoleUi ui(out, err, options.session.yes || options.truncate);
  hexedit::HexEditModel buffer;
  ConsoleView view(err, isatty(STDERR_FILENO) != 0);
  programmer::Programmer p(ui, readOnlySettings(), buffer);
  p.view = &view;
  if (int status = selectPartAndLoad(p, view, options.part, options.file, options.iap, "tolvar program", err))
    return status;
  if (auto problem = applyOptions(p, options)) {
    err << "tolvar program: " << *problem << "\n";
    return kExitBadInput;
  }
  if (p.currentPart.codeSize == 0)
    err << "tolvar program: " << options.file << " holds no code; only the option bytes are written\n";

  AdapterSession session;
  if (int status = session.open(options.session, p, p.currentPart.partIndex, "tolvar program", err); status != 0)
    return status;

  Clock& clock = systemClock();
  std::optional<FirmwareState> firmware;
  programmer::UpdateTargetServices services;
  services.driver = &session.driver;
  services.clock = &clock;
  services.checkFirmware = [&](int) {
    firmware = checkAdapterFirmware(p, session.driver, clock, err, kFirmwareDeclinedNote);
    return *firmware == FirmwareState::Matches;
  };
  const size_t boxesBefore = ui.shown().size();
  const bool passed = programmer::updateTarget(p, services);
  view.finish();
  if (passed) return kExitOk;

  if (ui.shownText(p.text(programmer::kTextUtNoAdapter))) return kExitNoAdapter;
  if (ui.shownText(p.text(programmer::kTextUtChecksumFailed))) return kExitVerifyMismatch;
  if (firmware == FirmwareState::Mismatch) return kExitFirmwareMismatch;
  if (firmware == FirmwareState::CheckFailed) {
    err << "tolvar program: the adapter did not answer the firmware check\n";
    return kExitNoAdapter;
  }
  if (ui.shown().size() == boxesBefore)
    err << "tolvar program: Update Target ended without a message (no valid answer from the adapter)\n";
  return kExitTargetError;
}

}  // namespace tolvar::cli
