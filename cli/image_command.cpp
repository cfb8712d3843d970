/*
 * Builds a code buffer from files given on the command line and writes it out as raw binary.
 * runImage checks the options and the presence of the files, sets up a Programmer whose questions
 * are answered by script, and selects the part. It then installs the CodeReader, loads the files
 * in order, and stores the result. A refused file ends the run before anything is written to the
 * output.
 */
#include "cli/image_command.h"

#include "cli/adapter_session.h"
#include "cli/code_input.h"
#include "cli/console_ui.h"
#include "cli/exit_causes.h"
#include "cli/options.h"
#include "cli/report.h"

#include <filesystem>

#include "hexedit/model/hex_model.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "programmer/shell/code_buffer.h"
#include "programmer/shell/programmer.h"

namespace tolvar::cli {

namespace {

constexpr const char* kImageUsage = "usage: tolvar image --part NAME -o OUT.bin [--truncate] FILE [FILE@ADDR ...]\n";
constexpr const char* kImageAbout =
    "  Builds the code buffer from code files (Intel HEX, S-record or ELF by their\n"
    "  content, else raw binary) as the programmer's Load File does, file after file:\n"
    "    the first file is loaded into a cleared buffer, in the AP area at 0 or, with\n"
    "    @ADDR (hexadecimal), in the IAP area at that offset;\n"
    "    each further file is laid over what is there, at its @ADDR or at 0.\n"
    "  A file that runs past the part's code area is refused, unless --truncate\n"
    "  cuts it at the limit; a file none of whose data lies in the code area is\n"
    "  always refused. The buffer is written to OUT.bin as raw binary, and its\n"
    "  size and checksum are printed.\n";
constexpr const char* kImageExit =
    "Exit status: 0 written, 1 a file was refused or the output not written,\n"
    "2 bad input (options, part name, address, missing file).\n";

struct ImageOptions {
  CodeInputOptions code;
  std::string part;
  std::string output;
  bool truncate = false;
  std::vector<std::string> files;
};

// The area dialog's answer for the file being loaded.
class ScriptedArea : public programmer::ProgrammerView {
 public:
  // Set by runImage before each load, since askArea returns whatever stands here and ignores the
  // argument it is given.
  programmer::AreaChoice next;
  std::optional<programmer::AreaChoice> askArea(uint32_t) override { return next; }
};


}  // namespace

int runImage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  ImageOptions options;
  CommandLine line("tolvar image", kImageUsage, kImageAbout, kImageExit);
  addPartOption(line, &options.part);
  line.option("-o,--output", options.output, "the file to write").text("OUT.bin");
  line.flag("--truncate", options.truncate, "answer the truncation warning with OK");
  addCodeInputOptions(line, &options.code);
  line.option("FILE", options.files, "a code file; FILE@ADDR loads it in the IAP area at ADDR")
      .text(" ");
  if (auto status = line.parse(args, out, err)) return *status;
  std::vector<ImageInput> inputs;
  if (auto problem = parseImageInputs(options.files, &inputs)) return line.refuse(*problem, err);
  if (options.part.empty()) return line.refuse("--part is missing", err);
  if (options.output.empty()) return line.refuse("-o is missing", err);
  if (inputs.empty()) return line.refuse("no code file given", err);
  // All files are looked at before the first is loaded, so a missing third file is reported
  // without any work on the first two.
  for (const ImageInput& input : inputs) {
    if (auto problem = inputFileProblem(input.path)) {
      err << "tolvar image: " << input.path << ": " << *problem << "\n";
      return kExitBadInput;
    }
  }

  // The value of --truncate becomes the prepared answer for the loader's questions.
  ConsoleUi ui(out, err, AnswerPolicy::Loader, options.truncate, false, "tolvar image");
  Settings unused(std::filesystem::path("/nonexistent") / "tolvar-image.ini");  // read only, never written
  hexedit::HexEditModel buffer;
  ScriptedArea area;
  programmer::Programmer p(ui, unused, buffer);
  p.view = &area;
  if (!selectPartByName(p, options.part)) {
    err << "tolvar image: no part matches \"" << options.part << "\" (see tolvar parts)\n";
    return kExitBadInput;
  }
  CodeReader reader;
  // Must come before the loop: the reason for a refused file is read back from this reader.
  if (!reader.install(p, options.code, line.output, "tolvar image", err)) return kExitBadInput;

  for (size_t i = 0; i < inputs.size(); ++i) {
    const ImageInput& input = inputs[i];
    // Only the first file gets true, and a missing address becomes 0. For A.bin B.bin@1000 the
    // choices are {true, 0} and {false, 0x1000}.
    area.next = programmer::AreaChoice{i == 0, input.address.value_or(0)};
    const int answer = p.loadFile(input.path, true);
    // The reader's own refusal is looked at first and reported as bad input with its exact reason.
    // Otherwise the answer decides: 2 is reported as too large, other nonzero values as not
    // loaded.
    if (answer != 0 && !reader.refusal().empty()) {
      err << "tolvar image: " << reader.refusal() << "\n";
      return kExitBadInput;
    }
    if (answer != 0)
      return report(answer == 2 ? Cause::TooLarge : Cause::NotLoaded, "tolvar image", input.path, err);
  }

  // back() has an element here because an empty list was refused above.
  if (auto problem = emptyImageProblem(p, options.code, inputs.back().path)) {
    err << "tolvar image: " << *problem << "\n";
    return kExitBadInput;
  }
  const std::vector<uint8_t> bytes = p.codeBytes();
  if (uint32_t e = writeFileAtomically(pathFromUtf8(options.output), bytes.data(), bytes.size()); e != 0)
    return reportWriteFailure("tolvar image", options.output, e, err);
  // Recorded ahead of the quiet return so that the JSON report has both values. The checksum has
  // at least four digits: 0x2F becomes 0x002F.
  Report::get().fact("size", p.currentPart.codeSize);
  Report::get().fact("checksum", format("0x%04X", p.currentPart.codeChecksum));
  if (line.output.quiet || Report::get().json()) return kExitOk;
  out << programmer::sizePaneText(p.text(programmer::kTextSize), p.currentPart.codeSize) << "\n"
      << programmer::checksumPaneText(p.text(programmer::kTextChecksum), p.currentPart.codeChecksum) << "\n";
  return kExitOk;
}

}  // namespace tolvar::cli
