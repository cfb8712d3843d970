#include "cli/offline_command.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "hexedit/model/hex_model.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "programmer/link/offline_mode.h"
#include "programmer/shell/programmer.h"

namespace tolvar::cli {

namespace {

constexpr const char* kOfflineUsage =
    "usage: tolvar offline FILE --part NAME --max-counter N\n"
    "                      [--serial-string S | --serial-number HEX] [--serial-address HEX]\n"
    "                      [--auto-increment] [--yes] [--sim [--sim-arg ARG ...]]\n"
    "  Runs Update Programmer: opens the Brisa adapter, checks its firmware, stores\n"
    "  the off-line header (part, option bytes, counter limit, serial number) and\n"
    "  the code of FILE in the adapter for stand-alone programming, reads the code\n"
    "  back with command 33, compares it and prints the result.\n"
    "  FILE               the code file: raw binary, or Intel HEX by the extension\n"
    "                     .hex; loaded as Load File does, in the AP area at 0\n"
    "  --part NAME        the part, matched as on the programmer's command line\n"
    "  --max-counter N    the programming counter limit, 0 to 65530 (a larger\n"
    "                     number becomes 65530, as in the dialog)\n"
    "  --serial-string S  enable the serial number with a text of at most 12\n"
    "                     characters (stored in the ANSI code page)\n"
    "  --serial-number HEX\n"
    "                     enable the serial number with a value, up to 8 digits\n"
    "  --serial-address HEX\n"
    "                     where the 16-byte serial area starts (default: the last\n"
    "                     16 bytes of the part); rounded down to a multiple of 4 and\n"
    "                     kept at most the part's size minus 16, as in the dialog\n"
    "  --auto-increment   the adapter counts the serial number up after each target\n";

bool isDecimal(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The UTF-8 characters of a text (not its bytes).
size_t characters(const std::string& s) {
  return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::optional<std::string> parseOfflineOptions(const std::vector<std::string>& args, OfflineOptions* out) {
  *out = OfflineOptions{};
  bool counterGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string error;
    if (takeSessionOption(args, i, &out->session, &error)) {
      if (!error.empty()) return error;
      continue;
    }
    static const std::vector<std::string> valued = {"--part", "--max-counter", "--serial-string", "--serial-number",
                                                    "--serial-address"};
    std::string key = a, value;
    if (std::find(valued.begin(), valued.end(), a) != valued.end()) {
      if (i + 1 >= args.size()) return a + " needs a value";
      value = args[++i];
    } else if (const size_t eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
      key = a.substr(0, eq);
      value = a.substr(eq + 1);
      if (std::find(valued.begin(), valued.end(), key) == valued.end()) return "unknown option \"" + a + "\"";
    }
    if (key == "--part") {
      out->part = value;
    } else if (key == "--max-counter") {
      if (!isDecimal(value)) return "--max-counter needs a decimal number, not \"" + value + "\"";
      out->maxCounter = value;
      counterGiven = true;
    } else if (key == "--serial-string") {
      if (characters(value) > programmer::kSerialStringBytes) return "--serial-string takes at most 12 characters";
      out->serialString = value;
    } else if (key == "--serial-number") {
      out->serialNumber = parseHexArgument(value);
      if (!out->serialNumber) return "--serial-number needs up to 8 hexadecimal digits, not \"" + value + "\"";
    } else if (key == "--serial-address") {
      out->serialAddress = parseHexArgument(value);
      if (!out->serialAddress) return "--serial-address needs up to 8 hexadecimal digits, not \"" + value + "\"";
    } else if (a == "--auto-increment") {
      out->autoIncrement = true;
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
  if (!counterGiven) return std::string("--max-counter is missing");
  if (out->serialString && out->serialNumber) return std::string("give --serial-string or --serial-number, not both");
  const bool serial = out->serialString || out->serialNumber;
  if (!serial && (out->serialAddress || out->autoIncrement))
    return std::string("--serial-address and --auto-increment need --serial-string or --serial-number");
  return std::nullopt;
}

int runOffline(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (wantsHelp(args)) {
    out << kOfflineUsage << kSessionOptionsHelp << kAdapterExitHelp;
    return kExitOk;
  }
  OfflineOptions options;
  if (auto problem = parseOfflineOptions(args, &options)) {
    err << "tolvar offline: " << *problem << "\n" << kOfflineUsage;
    return kExitBadInput;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(options.file, ec)) {
    err << "tolvar offline: " << options.file << ": " << errorMessage(kErrorFileNotFound) << "\n";
    return kExitBadInput;
  }

  ConsoleUi ui(out, err, options.session.yes);
  hexedit::HexEditModel buffer;
  ConsoleView view(err, isatty(STDERR_FILENO) != 0);
  programmer::Programmer p(ui, readOnlySettings(), buffer);
  p.view = &view;
  if (!selectPartByName(p, options.part)) {
    err << "tolvar offline: no part matches \"" << options.part << "\" (see tolvar parts)\n";
    return kExitBadInput;
  }
  view.area = programmer::AreaChoice{true, 0};
  if (const int loaded = p.loadFile(options.file, true); loaded != 0) {
    err << "tolvar offline: " << options.file
        << (loaded == 2 ? ": refused (larger than the part's code area)\n" : ": not loaded\n");
    return kExitBadInput;
  }
  p.codeFilePath = options.file;
  if (p.currentPart.codeSize == 0) {
    // Update Programmer ends with "File size is zero !" before it sends
    // anything; say so without opening the adapter.
    ui.show(p.text(programmer::kTextFileSizeZero), p.text(programmer::kTextFail), Icon::Error);
    return kExitBadInput;
  }

  AdapterSession session;
  if (int status = session.open(options.session, p, p.currentPart.partIndex, "tolvar offline", err); status != 0)
    return status;

  Clock& clock = systemClock();
  std::optional<FirmwareState> firmware;
  programmer::OfflineModeServices services;
  services.driver = &session.driver;
  services.clock = &clock;
  services.checkFirmware = [&](int) {
    firmware = checkAdapterFirmware(p, session.driver, clock, err, kFirmwareDeclinedNote);
    return *firmware == FirmwareState::Matches;
  };
  // The dialog's fields, typed in its order; its rules cap and round.
  services.askSettings = [&](programmer::OfflineModeForm& form) {
    form.initialize();
    form.onMaxCounterChanged(options.maxCounter);
    const bool serial = options.serialString || options.serialNumber;
    form.onSerialEnableClicked(serial);
    if (options.serialString) form.onSerialStringChanged(*options.serialString);
    if (options.serialNumber) form.onSerialNumberChanged(programmer::hexField(*options.serialNumber));
    if (options.serialAddress) form.onStartAddressChanged(programmer::hexField(*options.serialAddress));
    form.onAutoIncrementClicked(options.autoIncrement);
    if (!form.onOk()) form.onOk();
    if (options.serialAddress && form.settings.serialAddress != *options.serialAddress)
      err << "tolvar offline: serial address " << programmer::hexField(*options.serialAddress) << " became "
          << form.startAddressText << "\n";
    return true;
  };
  const bool passed = programmer::OfflineMode(p, services).run();
  view.finish();
  if (passed) return kExitOk;

  if (ui.shownText(p.text(programmer::kTextNoAdapter))) return kExitNoAdapter;
  if (ui.shownText(p.text(programmer::kTextChecksumFailed))) return kExitVerifyMismatch;
  if (firmware == FirmwareState::Mismatch) return kExitFirmwareMismatch;
  if (firmware == FirmwareState::CheckFailed) {
    err << "tolvar offline: the adapter did not answer the firmware check\n";
    return kExitNoAdapter;
  }
  return kExitTargetError;
}

}  // namespace tolvar::cli
