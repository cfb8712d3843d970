/*
 * Implements the commands that read, compare or erase a target without programming a file. All
 * three follow one route: parse and check the words, select the part or load the file through a
 * TargetRunner's programmer, start from a step list that is switched off, turn on what the command
 * needs, and let the runner work. Verify and erase can instead describe the work in a dry run or
 * hand it to a line job. On a single run the success text comes only after the runner returned
 * zero and the command's own checks of the data held.
 */
#include "cli/target_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "cli/adapter_session.h"
#include "cli/code_input.h"
#include "cli/command.h"
#include "cli/exit_causes.h"
#include "cli/line_runner.h"
#include "cli/report.h"
#include "cli/target_operation.h"
#include "platform/errors.h"
#include "platform/file_write.h"
#include "platform/paths.h"
#include "programmer/shell/code_buffer.h"

namespace tolvar::cli {

namespace {

// Callers switch on just what they want: verify or erase, or a read through readLength. The result
// message is off because the commands print their own closing text through passed.
programmer::TargetSteps noSteps() {
  programmer::TargetSteps steps;
  steps.erase = steps.program = steps.verify = steps.optionBytes = false;
  steps.resultMessage = false;
  return steps;
}

// Selects the part by name for the commands that load no file.
bool selectPart(programmer::Programmer& p, const std::string& part, const std::string& name, std::ostream& err) {
  if (selectPartByName(p, part)) return true;
  err << name << ": no part matches \"" << part << "\" (see tolvar parts)\n";
  return false;
}

// A byte count: decimal, or hexadecimal with 0x.
std::optional<uint32_t> parseLength(const std::string& text) {
  // strtoull takes a sign and wraps a negative number to an unsigned one, so signs are refused
  // first.
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  // errno catches a number beyond 64 bits, end catches a text with no number or with a tail, and
  // the last test catches one beyond 32 bits: 0x100 gives 256, while 12k and 0x100000000 are
  // refused.
  if (errno != 0 || end == text.c_str() || *end != '\0' || value > 0xFFFFFFFFull) return std::nullopt;
  return uint32_t(value);
}

// An erase passes on a line when the whole code area reads back blank.
TargetJudge blankAfterErase(uint32_t length) {
  return [length](const programmer::UpdateTargetResult& r) {
    PositionResult result;
    const auto notBlank = std::find_if(r.read.begin(), r.read.end(), [](uint8_t b) { return b != 0xFF; });
    // Both tests are needed: a short read can be blank throughout, and a full one can hold a
    // leftover. For a length of 4 and the bytes FF FF 00 FF, the detail names address 0x00000002
    // and the byte 0x00.
    if (r.read.size() != length || notBlank != r.read.end()) {
      result.exitStatus = kExitTargetError;
      result.outcome = "adapter error";
      result.detail = notBlank != r.read.end()
                          ? format("not blank after the erase: 0x%08X reads 0x%02X", unsigned(notBlank - r.read.begin()),
                                   unsigned(*notBlank))
                          : format("the adapter delivered %u of %u bytes", unsigned(r.read.size()), unsigned(length));
    }
    // A blank read of the full length returns the result as constructed, which stands for a pass.
    return result;
  };
}

}  // namespace

int runVerify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CommandLine line("tolvar verify",
                   "usage: tolvar verify FILE --part NAME [--iap ADDR] [--yes] [--probe SERIAL|NODE] [--sim ...]\n"
                   "       tolvar verify JOB.zpf [--sim ...]\n",
                   "  Reads the target's code back and compares it with FILE, on Update Target's\n"
                   "  link sequence, without erasing or writing anything. FILE is read as\n"
                   "  tolvar program reads it. A difference prints its first address, the\n"
                   "  expected and the read byte and the number of differing bytes.\n",
                   kAdapterExitHelp);
  std::string file, part, iap;
  CodeInputOptions code;
  SessionOptions session;
  line.option("FILE", file, "the code file (or project file) to compare with").text(" ");
  addPartOption(line, &part);
  line.option("--iap", iap, "FILE was loaded in the IAP area at ADDR (hexadecimal)").text("ADDR");
  addCodeInputOptions(line, &code, false);
  addSessionOptions(line, &session);
  addLineOptions(line, &session);
  if (auto status = line.parse(args, out, err)) return *status;
  std::optional<uint32_t> iapAddress;
  if (!iap.empty() && !(iapAddress = parseHexArgument(iap, 8)))
    return line.refuse("--iap needs a hexadecimal address, not \"" + iap + "\"", err);
  if (file.empty()) return line.refuse("no code file given", err);

  TargetRunner runner(out, err, line.output, session.yes, "tolvar verify");
  programmer::Programmer& p = runner.programmer();
  // Loads through the function that runProgram uses, so the file is turned into an image by the
  // same rules.
  if (int status = selectPartAndLoad(p, runner.view(), part, file, iapAddress, code, line.output, "tolvar verify", err))
    return status;
  const std::vector<uint8_t> image = p.codeBytes();
  programmer::TargetSteps steps = noSteps();
  // Verify is the one step switched on; the image passed along is what the read-back is compared
  // with.
  steps.verify = true;
  if (session.dryRun)
    return dryRun(session, "tolvar verify",
                  format("compare the code of %s with %s (%u bytes, checksum 0x%04X)", p.currentPart.name.c_str(),
                         file.c_str(), unsigned(image.size()), unsigned(p.currentPart.codeChecksum)),
                  out, err);
  if (session.line()) return runLine(targetLineJob("tolvar verify", p, steps, image), session, line.output, out, err);
  // A difference or an adapter error comes back as a nonzero status, so the text after it stands
  // only for a target that compared equal.
  if (int status = runner.run(session, steps, image)) return status;
  runner.passed(format("Verify ok: the target holds %s (%u bytes, checksum 0x%04X).", file.c_str(),
                       unsigned(image.size()), unsigned(p.currentPart.codeChecksum)));
  return kExitOk;
}

int runRead(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CommandLine line("tolvar read",
                   "usage: tolvar read -o OUT.bin --part NAME [--address A] [--length N] [--yes] [--probe SERIAL|NODE]\n"
                   "                   [--sim ...]\n",
                   "  Reads the target's code from address 0 (or A) into OUT.bin as raw binary, on\n"
                   "  Update Target's link sequence, without erasing or writing the target.\n",
                   kAdapterExitHelp);
  std::string output, part, length, address;
  SessionOptions session;
  line.option("-o,--output", output, "the file to write").text("OUT.bin");
  line.option("--address", address, "where in the code area to start (decimal, or hexadecimal with 0x); default 0")
      .text("A");
  addPartOption(line, &part);
  line.option("--length", length, "how many bytes to read (decimal, or hexadecimal with 0x); "
                                           "default: the rest of the part's code area")
      .text("N");
  addSessionOptions(line, &session);
  if (auto status = line.parse(args, out, err)) return *status;
  // Kept as an optional so that --length 0 stays apart from no length at all: the first is refused
  // below, the second means the rest of the code area.
  std::optional<uint32_t> wanted;
  if (!length.empty() && !(wanted = parseLength(length)))
    return line.refuse("--length needs a number of bytes, not \"" + length + "\"", err);
  std::optional<uint32_t> from;
  if (!address.empty() && !(from = parseLength(address)))
    return line.refuse("--address needs an address, not \"" + address + "\"", err);
  if (output.empty()) return line.refuse("-o is missing", err);
  if (part.empty()) return line.refuse("--part is missing", err);
  // The output is checked before the runner is used, so an unusable path costs no access to the
  // target.
  if (std::optional<int> status = reportUnwritableOutput("tolvar read", output, err, "; nothing was read"))
    return *status;

  TargetRunner runner(out, err, line.output, session.yes, "tolvar read");
  programmer::Programmer& p = runner.programmer();
  if (!selectPart(p, part, "tolvar read", err)) return kExitBadInput;
  const uint32_t limit = p.loadLimit();
  const uint32_t start = from.value_or(0);
  // Keeps limit - start at 1 or more, which the length check and the default length below rely on.
  if (start >= limit) {
    err << "tolvar read: --address must be below " << format("0x%X", limit) << " (the part's code area)\n";
    return kExitBadInput;
  }
  // Compared with the remainder, because start plus length could overflow 32 bits. With a limit of
  // 0x8000 and --address 0x7F00, lengths from 1 to 256 pass and 257 is refused.
  if (wanted && (*wanted == 0 || *wanted > limit - start)) {
    err << "tolvar read: --length must be 1 to " << limit - start << " (the part's code area"
        << (start ? format(" from 0x%X", start) : std::string()) << ")\n";
    return kExitBadInput;
  }
  programmer::TargetSteps steps = noSteps();
  steps.readAddress = start;
  steps.readLength = wanted.value_or(limit - start);
  // The image is empty, as there is nothing to compare with; the amount of data delivered is
  // therefore checked here.
  if (int status = runner.run(session, steps, {})) return status;
  const std::vector<uint8_t>& data = runner.result().read;
  if (data.size() != steps.readLength) {
    err << "tolvar read: the adapter delivered " << data.size() << " of " << steps.readLength << " bytes\n";
    return kExitTargetError;
  }
  // Written only after the full length has arrived, so a short read leaves an existing output file
  // as it was.
  if (uint32_t e = writeFileAtomically(pathFromUtf8(output), data.data(), data.size()); e != 0)
    return reportWriteFailure("tolvar read", output, e, err);
  // Cut to 16 bits to fit the four digits printed: a sum of 0x12345 would show as 0x2345.
  const uint16_t sum = uint16_t(programmer::checksum(data));
  // The facts are stored with or without --json; only finish puts them into the result line.
  Report::get().fact("size", data.size());
  Report::get().fact("checksum", format("0x%04X", sum));
  runner.passed(format("Read ok: %u bytes from 0x%08X into %s (checksum 0x%04X).", unsigned(data.size()),
                       unsigned(start), output.c_str(), unsigned(sum)));
  return kExitOk;
}

int runErase(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CommandLine line("tolvar erase", "usage: tolvar erase --part NAME [--yes] [--probe SERIAL|NODE] [--sim ...]\n",
                   "  Erases the whole chip, on Update Target's link sequence, and reads the code\n"
                   "  area back to check that it is blank; no code and no option bytes are written.\n",
                   kAdapterExitHelp);
  std::string part;
  SessionOptions session;
  addPartOption(line, &part);
  addSessionOptions(line, &session);
  addLineOptions(line, &session);
  if (auto status = line.parse(args, out, err)) return *status;
  if (part.empty()) return line.refuse("--part is missing", err);

  TargetRunner runner(out, err, line.output, session.yes, "tolvar erase");
  programmer::Programmer& p = runner.programmer();
  if (!selectPart(p, part, "tolvar erase", err)) return kExitBadInput;
  // The code area is read back after the erase: "erased" only when it is blank.
  programmer::TargetSteps steps = noSteps();
  steps.erase = true;
  steps.readLength = p.loadLimit();
  if (session.dryRun)
    return dryRun(session, "tolvar erase",
                  format("erase the chip of %s and check that its %u bytes read back blank", p.currentPart.name.c_str(),
                         unsigned(steps.readLength)),
                  out, err);
  // The line job judges its targets with blankAfterErase, which has to keep the same conditions as
  // the single run below.
  if (session.line())
    return runLine(targetLineJob("tolvar erase", p, steps, {}, blankAfterErase(steps.readLength)), session,
                   line.output, out, err);
  if (int status = runner.run(session, steps, {})) return status;
  const std::vector<uint8_t>& data = runner.result().read;
  const auto notBlank = std::find_if(data.begin(), data.end(), [](uint8_t b) { return b != 0xFF; });
  // An empty read also leaves notBlank at the end, so the size test has to stand beside it. A
  // leftover byte is reported ahead of a short read when both apply.
  if (data.size() != steps.readLength || notBlank != data.end()) {
    if (notBlank != data.end())
      err << "tolvar erase: the chip is not blank after the erase: 0x" << format("%08X", unsigned(notBlank - data.begin()))
          << " reads 0x" << format("%02X", unsigned(*notBlank)) << "\n";
    else
      err << "tolvar erase: the adapter delivered " << data.size() << " of " << steps.readLength << " bytes\n";
    return kExitTargetError;
  }
  runner.passed(format("Erase ok: the chip is erased (%u bytes read back blank).", unsigned(data.size())));
  return kExitOk;
}

}  // namespace tolvar::cli
