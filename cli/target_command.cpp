#include "cli/target_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "cli/adapter_session.h"
#include "cli/code_input.h"
#include "cli/command.h"
#include "cli/exit_causes.h"
#include "cli/report.h"
#include "cli/target_operation.h"
#include "platform/errors.h"
#include "platform/file_write.h"
#include "programmer/shell/code_buffer.h"

namespace tolvar::cli {

namespace {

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
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0' || value > 0xFFFFFFFFull) return std::nullopt;
  return uint32_t(value);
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
  if (auto status = line.parse(args, out, err)) return *status;
  std::optional<uint32_t> iapAddress;
  if (!iap.empty() && !(iapAddress = parseHexArgument(iap, 8)))
    return line.refuse("--iap needs a hexadecimal address, not \"" + iap + "\"", err);
  if (file.empty()) return line.refuse("no code file given", err);

  TargetRunner runner(out, err, line.output, session.yes, "tolvar verify");
  programmer::Programmer& p = runner.programmer();
  if (int status = selectPartAndLoad(p, runner.view(), part, file, iapAddress, code, line.output, "tolvar verify", err))
    return status;
  const std::vector<uint8_t> image = p.codeBytes();
  programmer::TargetSteps steps = noSteps();
  steps.verify = true;
  if (int status = runner.run(session, steps, image)) return status;
  runner.passed(format("Verify ok: the target holds %s (%u bytes, checksum 0x%04X).", file.c_str(),
                       unsigned(image.size()), unsigned(p.currentPart.codeChecksum)));
  return kExitOk;
}

int runRead(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CommandLine line("tolvar read",
                   "usage: tolvar read -o OUT.bin --part NAME [--length N] [--yes] [--probe SERIAL|NODE] [--sim ...]\n",
                   "  Reads the target's code from address 0 into OUT.bin as raw binary, on Update\n"
                   "  Target's link sequence, without erasing or writing the target.\n",
                   kAdapterExitHelp);
  std::string output, part, length;
  SessionOptions session;
  line.option("-o,--output", output, "the file to write").text("OUT.bin");
  addPartOption(line, &part);
  line.option("--length", length, "how many bytes to read (decimal, or hexadecimal with 0x); "
                                           "default: the part's code area")
      .text("N");
  addSessionOptions(line, &session);
  if (auto status = line.parse(args, out, err)) return *status;
  std::optional<uint32_t> wanted;
  if (!length.empty() && !(wanted = parseLength(length)))
    return line.refuse("--length needs a number of bytes, not \"" + length + "\"", err);
  if (output.empty()) return line.refuse("-o is missing", err);
  if (part.empty()) return line.refuse("--part is missing", err);
  if (std::optional<int> status = reportUnwritableOutput("tolvar read", output, err, "; nothing was read"))
    return *status;

  TargetRunner runner(out, err, line.output, session.yes, "tolvar read");
  programmer::Programmer& p = runner.programmer();
  if (!selectPart(p, part, "tolvar read", err)) return kExitBadInput;
  const uint32_t limit = p.loadLimit();
  if (wanted && (*wanted == 0 || *wanted > limit)) {
    err << "tolvar read: --length must be 1 to " << limit << " (the part's code area)\n";
    return kExitBadInput;
  }
  programmer::TargetSteps steps = noSteps();
  steps.readLength = wanted.value_or(limit);
  if (int status = runner.run(session, steps, {})) return status;
  const std::vector<uint8_t>& data = runner.result().read;
  if (data.size() != steps.readLength) {
    err << "tolvar read: the adapter delivered " << data.size() << " of " << steps.readLength << " bytes\n";
    return kExitTargetError;
  }
  if (uint32_t e = writeFileAtomically(output, data.data(), data.size()); e != 0)
    return reportWriteFailure("tolvar read", output, e, err);
  const uint16_t sum = uint16_t(programmer::checksum(data));
  Report::get().fact("size", data.size());
  Report::get().fact("checksum", format("0x%04X", sum));
  runner.passed(format("Read ok: %u bytes into %s (checksum 0x%04X).", unsigned(data.size()), output.c_str(),
                       unsigned(sum)));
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
  if (auto status = line.parse(args, out, err)) return *status;
  if (part.empty()) return line.refuse("--part is missing", err);

  TargetRunner runner(out, err, line.output, session.yes, "tolvar erase");
  programmer::Programmer& p = runner.programmer();
  if (!selectPart(p, part, "tolvar erase", err)) return kExitBadInput;
  // The code area is read back after the erase: "erased" only when it is blank.
  programmer::TargetSteps steps = noSteps();
  steps.erase = true;
  steps.readLength = p.loadLimit();
  if (int status = runner.run(session, steps, {})) return status;
  const std::vector<uint8_t>& data = runner.result().read;
  const auto notBlank = std::find_if(data.begin(), data.end(), [](uint8_t b) { return b != 0xFF; });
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
