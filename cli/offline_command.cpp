/*
 * Turns the command line into one off-line job and hands it to runUpdateProgrammer, either over a
 * session opened here or for each position of a line through runLine. The words are parsed and
 * checked against each other first, then the part and the code are loaded into a Programmer, and
 * the job is put together from its current part, its code bytes and the settings
 * offlineSettingsFor derives. The session is opened last, so a refused option, an empty code or a
 * dry run returns before that point.
 */
#include "cli/offline_command.h"

#include "cli/adapter_outcome.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "cli/code_input.h"
#include "cli/event_renderer.h"
#include "cli/line_runner.h"
#include "platform/terminal.h"
#include "programmer/link/firmware_prompt.h"
#include "hexedit/model/hex_model.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "programmer/ui/offline_mode.h"
#include "programmer/shell/programmer.h"
#include "text/utf8.h"

namespace tolvar::cli {

namespace {

constexpr const char* kOfflineUsage =
    "usage: tolvar offline FILE --part NAME --max-counter N\n"
    "                      [--serial-string S | --serial-number HEX] [--serial-address HEX]\n"
    "                      [--auto-increment] [--yes] [--sim [--sim-arg ARG ...]]\n"
    "       tolvar offline JOB.zpf --max-counter N [serial options] [--yes] [--sim ...]\n";
constexpr const char* kOfflineAbout =
    "  Runs Update Programmer: opens the Brisa adapter, checks its firmware, stores\n"
    "  the off-line header (part, option bytes, counter limit, serial number) and\n"
    "  the code of FILE in the adapter for stand-alone programming, reads the code\n"
    "  back with command 33, compares it and prints the result.\n"
    "  FILE is the code file: Intel HEX, S-record or ELF by its content, else raw\n"
    "  binary; loaded as Load File does, in the AP area at 0. A project file\n"
    "  (JOB.zpf) gives the part, the option bytes and the code.\n";

// What the command line gave, before the dialog's rules change it. An empty optional means the
// option was left out, which keeps a serial number or address of 0 apart from none at all.
struct OfflineOptions {
  CodeInputOptions code;
  std::string file;
  std::string part;
  std::string maxCounter;                    // decimal, as typed
  std::optional<std::string> serialString;   // at most 12 characters
  std::optional<uint32_t> serialNumber;
  std::optional<uint32_t> serialAddress;
  bool autoIncrement = false;
  SessionOptions session;
};

// Takes digits only, so a sign, a blank or a 0x prefix is refused. The test for empty is needed
// because all_of is true for an empty string. The length is not limited here; the conversion in
// runOffline deals with numbers that are too large.
bool isDecimal(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

int runOffline(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  OfflineOptions options;
  CommandLine line("tolvar offline", kOfflineUsage, kOfflineAbout, kAdapterExitHelp);
  // The serial options arrive as plain text in these locals, which parse() fills by reference.
  // They are copied or converted into options only once given() says they were there and their
  // check has passed.
  std::string serialString, serialNumber, serialAddress;
  line.option("FILE", options.file, "the code file").text(" ");
  addPartOption(line, &options.part);
  // The handle is kept because given() can tell an option left out from one given with an empty
  // value; the text alone could not.
  Option counter =
      line.option("--max-counter", options.maxCounter,
                          "the programming counter limit, 0 to 65530 (a larger number becomes 65530, as in the "
                          "dialog)")
          .text("N");
  Option text = line.option("--serial-string", serialString,
                                          "enable the serial number with a text of at most 12 characters (stored "
                                          "in the ANSI code page)")
                          .text("S");
  Option number =
      line.option("--serial-number", serialNumber, "enable the serial number with a value, up to 8 digits")
          .text("HEX");
  Option address = line.option("--serial-address", serialAddress,
                                             "where the 16-byte serial area starts (default: the last 16 bytes of "
                                             "the part); rounded down to a multiple of 4 and kept at most the "
                                             "part's size minus 16, as in the dialog")
                             .text("HEX");
  line.flag("--auto-increment", options.autoIncrement,
                    "the adapter counts the serial number up after each target");
  addCodeInputOptions(line, &options.code, false);
  addSessionOptions(line, &options.session);
  addLineOptions(line, &options.session);
  if (auto status = line.parse(args, out, err)) return *status;
  // addLineOptions adds --repeat for every command that uses it, so a command that does not
  // support it has to refuse it itself.
  if (options.session.repeat) return line.refuse("--repeat is for program, verify and erase", err);
  if (counter.given() && !isDecimal(options.maxCounter))
    return line.refuse("--max-counter needs a decimal number, not \"" + options.maxCounter + "\"", err);
  if (text.given()) {
    if (utf8Length(serialString) > programmer::kSerialStringBytes)
      return line.refuse("--serial-string takes at most 12 characters", err);
    options.serialString = serialString;
  }
  // Stores the parsed value and tests it in one step. The test is on the optional, not on the
  // number, so --serial-number 0 is accepted and only text that does not parse is refused.
  if (number.given() && !(options.serialNumber = parseHexArgument(serialNumber)))
    return line.refuse("--serial-number needs up to 8 hexadecimal digits, not \"" + serialNumber + "\"", err);
  if (address.given() && !(options.serialAddress = parseHexArgument(serialAddress)))
    return line.refuse("--serial-address needs up to 8 hexadecimal digits, not \"" + serialAddress + "\"", err);
  if (options.file.empty()) return line.refuse("no code file given", err);
  if (!counter.given()) return line.refuse("--max-counter is missing", err);
  if (options.serialString && options.serialNumber) return line.refuse("give --serial-string or --serial-number, not both", err);
  // Both options only modify a serial number, so without one they are refused rather than silently
  // ignored.
  if (!options.serialString && !options.serialNumber && (options.serialAddress || options.autoIncrement))
    return line.refuse("--serial-address and --auto-increment need --serial-string or --serial-number", err);
  ConsoleUi ui(out, err, AnswerPolicy::Prompts, options.session.yes, line.output.quiet);
  hexedit::HexEditModel buffer;
  ConsoleView view(err, standardErrorIsTerminal(), line.output.quiet);
  programmer::Programmer p(ui, readOnlySettings(), buffer);
  // view is declared before p and so destroyed after it, which keeps this pointer valid for the
  // whole life of p.
  p.view = &view;
  options.code.allowEmpty = true;  // Update Programmer says "File size is zero !" itself
  // A status other than 0 is the exit status to return; after 0 the current part and the code in p
  // are ready for the steps below.
  if (int status = selectPartAndLoad(p, view, options.part, options.file, std::nullopt, options.code, line.output,
                                     "tolvar offline", err))
    return status;
  if (p.currentPart.codeSize == 0) {
    // Update Programmer ends with "File size is zero !" before it sends
    // anything; say so without opening the adapter.
    ui.show(p.text(programmer::kTextFileSizeZero), p.text(programmer::kTextFail), Icon::Error);
    return kExitBadInput;
  }

  // The settings as the dialog's rules take them.
  programmer::OfflineRequest request;
  // Limited before the cast because the cast alone would wrap: 4294967296 would become 0, a valid
  // looking limit, but is held at 0xFFFFFFFF here. strtoull itself stops at its largest value when
  // the digits overflow it.
  request.maxCounter = uint32_t(std::min<uint64_t>(std::strtoull(options.maxCounter.c_str(), nullptr, 10), 0xFFFFFFFFu));
  if (options.maxCounter.size() > 10) request.maxCounter = 0xFFFFFFFFu;
  request.serialString = options.serialString;
  request.serialNumber = options.serialNumber;
  request.serialAddress = options.serialAddress;
  request.autoIncrement = options.autoIncrement;
  p.readBackOptions();
  programmer::OfflineJob job;
  job.part = p.currentPart;
  job.image = p.codeBytes();
  job.settings = programmer::offlineSettingsFor(request, p.currentPart);
  // Tests the number as it was asked for, which the request still holds. It is a warning only:
  // with the limit of 65530 named in the help, 70000 shows the message and the command goes on.
  if (request.maxCounter > programmer::kMaxCounterLimit) ui.show(programmer::kCounterOutOfRange, "", Icon::Warning);
  // Tells the user when the dialog's rules moved the address. By the rounding the help describes,
  // 1003 would be reported as having become 1000. A default address is not reported, since nothing
  // was asked for.
  if (options.serialAddress && job.settings.serialAddress != *options.serialAddress)
    err << "tolvar offline: serial address " << programmer::hexField(*options.serialAddress) << " became "
        << programmer::hexField(job.settings.serialAddress) << "\n";

  // Placed after the job is complete, so a dry run has gone through the same option, part and file
  // checks as a real one, and before either path that stores the job.
  if (options.session.dryRun)
    return dryRun(options.session, "tolvar offline",
                  format("store an off-line job of %s (%u bytes) for %s with the counter limit %u in the adapter",
                         options.file.c_str(), unsigned(job.image.size()), p.currentPart.name.c_str(),
                         unsigned(request.maxCounter)),
                  out, err);
  if (options.session.line()) {
    // The lambda holds job by reference and every position uses that same job, so it must stay
    // unchanged and in scope until runLine returns. The texts are fetched once here and kept as a
    // copy in the lambda.
    LineJob lineJob{"tolvar offline", [&job, text = lineTexts(p)](const PositionPorts& ports) {
                      const auto r = programmer::runUpdateProgrammer(job, operationPorts(ports, text));
                      return positionResultOf(r.outcome, r.message, r.command, r.status, r.error);
                    }, {}};
    return runLine(lineJob, options.session, line.output, out, err);
  }
  AdapterSession session;
  if (int status = session.open(options.session, p, p.currentPart.partIndex, "tolvar offline", err); status != 0)
    return status;
  TerminalRenderer renderer(ui, err, standardErrorIsTerminal(), line.output.quiet);
  programmer::OperationPorts ports;
  // The ports only borrow: the driver belongs to session, the sink is the local renderer and the
  // text function refers to p. All of them have to outlive the call of runUpdateProgrammer.
  ports.driver = &session.driver;
  ports.clock = &systemClock();
  ports.sink = &renderer;
  ports.text = [&p](int id) { return p.text(id); };
  const programmer::OfflineModeResult result = programmer::runUpdateProgrammer(job, ports);
  // Finished before the switch below writes, because the renderer and those messages share err.
  renderer.finish();
  using programmer::OfflineStep;
  // Adds an explanation for the outcomes that need one; the exit status does not depend on it and
  // comes from the result alone.
  switch (result.outcome) {
    case programmer::Outcome::FirmwareMismatch:
      // This break leaves the switch, so the firmware prompt is printed only when
      // printAdapterStateRemedy returned false.
      if (printAdapterStateRemedy(result.adapter, "tolvar offline", err)) break;
      printFirmwarePrompt(p.text(programmer::kTextPromptTitle), p.text(programmer::kTextPromptMessage),
                          kFirmwareDeclinedNote, err);
      break;
    case programmer::Outcome::FirmwareUnchecked:
      err << "tolvar offline: the adapter did not answer the firmware check\n";
      break;
    case programmer::Outcome::AdapterError:
      // A failure while closing is named as such, with the error alone. At any other step the
      // command and the adapter's status are given as well.
      if (result.step == OfflineStep::Close)
        err << "tolvar offline: the adapter did not close: " << errorMessage(result.error) << "\n";
      else
        // Where it stopped and what the adapter said, also where no message did.
        err << "tolvar offline: Update Programmer stopped: "
            << adapterAnswerText(result.command, result.status, result.error) << "\n";
      break;
    default:
      break;
  }
  return result.exitStatus();
}

}  // namespace tolvar::cli
