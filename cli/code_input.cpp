/*
 * Loads a command's input file into the programmer, either as a project that brings its own part
 * and code or as a code file for a part named on the command line. selectPartAndLoad first checks
 * the file, then lets readProjectFile decide which of the two it is. For code it installs a
 * CodeReader, whose callbacks read the file during loadFile and keep the reason of a refusal. Size
 * and checksum are reported once the load has succeeded.
 */
#include "cli/code_input.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "cli/exit_causes.h"
#include "cli/report.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "programmer/project/project_file.h"
#include "programmer/project/project_flow.h"
#include "text/no_case.h"

namespace tolvar::cli {

using programmer::CodeFormat;

void addCodeInputOptions(CommandLine& line, CodeInputOptions* options, bool allowEmpty) {
  line.option("--format", options->format,
                      "read the code files as bin, hex, srec or elf; without it each file's content decides "
                      "(Intel HEX, S-record, ELF, else raw binary)")
      .text("FORMAT");
  line.flag("--allow-partial", options->allowPartial,
                    "load what comes before the place where a file breaks its format, instead of refusing it");
  // A command that does not offer the option leaves allowEmpty as it was set in options.
  if (allowEmpty) line.flag("--allow-empty", options->allowEmpty, "go on when the files hold no code");
}

std::optional<std::string> inputFileProblem(const std::string& path) {
  const programmer::FileInfo info = programmer::inspectCodeFile(path);
  if (info.problem == programmer::FileProblem::None) return std::nullopt;
  return programmer::fileProblemText(info);
}

bool CodeReader::install(programmer::Programmer& p, const CodeInputOptions& options, const OutputOptions& output,
                         const std::string& name, std::ostream& err) {
  std::optional<CodeFormat> forced;
  if (!options.format.empty()) {
    // The word is checked before a callback is set, so a false return leaves p as it was.
    forced = programmer::codeFormatFromWord(options.format);
    if (!forced) {
      err << name << ": --format takes bin, hex, srec or elf, not \"" << options.format << "\"\n";
      return false;
    }
  }
  const bool allowPartial = options.allowPartial, verbose = output.verbose;
  // The callback keeps this and a reference to err, so both must outlive its use; the options are
  // copied in. selectPartAndLoad takes the callbacks out again before its reader goes away.
  p.readCodeFile = [this, forced, allowPartial, verbose, name, &err](const std::string& path, uint64_t keepLimit)
      -> std::optional<programmer::LoadedCode> {
    programmer::LoadedCode code = programmer::readCode(path, forced, keepLimit);
    // A name that claims a format the content does not show is read in that
    // format, as the window reads it, never programmed as raw bytes: the
    // reader says where it breaks.
    const std::optional<CodeFormat> named = programmer::codeFormatByName(path);
    // Takes effect when no format was forced. A file whose name says Intel HEX but whose content
    // looks like raw bytes is read a second time as HEX, so it ends as a break in the format and
    // not as a binary image. With --format bin it stays binary.
    if (!forced && named && code.file.problem == programmer::FileProblem::None && code.format == CodeFormat::Binary)
      code = programmer::readCode(path, named, keepLimit);
    // Looked at after the second read, so it covers a problem from either one. The text is kept in
    // refusal_ and not printed, because the caller prints it once the load has returned.
    if (code.file.problem != programmer::FileProblem::None) {
      refusal_ = path + ": " + programmer::fileProblemText(code.file, programmer::kMaxCodeFileText);
      return std::nullopt;
    }
    if (code.broken) {
      const std::string where = path + ": " + programmer::formatBreakText(*code.broken);
      // Without --allow-partial the whole file is refused, even when much of it was read before
      // the break.
      if (!allowPartial) {
        refusal_ = where + " (" + programmer::codeFormatName(code.format) +
                   "); refused (--allow-partial loads what comes before)";
        return std::nullopt;
      }
      err << name << ": " << where << "; loaded what comes before it\n";
      code.broken.reset();  // answered here: what comes before is kept
    }
    if (verbose)
      err << name << ": " << path << ": " << programmer::codeFormatName(code.format) << ", "
          << code.length << " bytes of image\n";
    Report::get().fact("format", programmer::codeFormatName(code.format));
    return code;
  };
  // A load can also be refused outside the reader. That reason lands in the same place, so the
  // caller has one text to look at.
  p.loadRefused = [this](const std::string& reason) { refusal_ = reason + " Refused."; };
  return true;
}

std::optional<std::string> emptyImageProblem(const programmer::Programmer& p, const CodeInputOptions& options,
                                             const std::string& file) {
  // Judged by the size in p after the load, so it must be called after loadFile and not before.
  if (options.allowEmpty || p.currentPart.codeSize != 0) return std::nullopt;
  return file + " holds no code; refused (--allow-empty goes on without code)";
}

namespace {

void putImageFacts(const programmer::Programmer& p) {
  Report::get().fact("size", p.currentPart.codeSize);
  Report::get().fact("checksum", format("0x%04X", p.currentPart.codeChecksum));
}

// The project file's content loaded as the programmer's project load does:
// its part, option bytes and code. A part named on the command line must be
// the project's.
int loadProject(programmer::Programmer& p, const std::string& part, const std::string& file,
                std::span<const uint8_t> bytes, std::optional<uint32_t> iap, const std::string& name,
                std::ostream& err) {
  // Refused instead of ignored, so the user does not believe that the option had an effect.
  if (iap) {
    err << name << ": --iap does not apply to a project file: it carries its code as saved\n";
    return kExitBadInput;
  }
  std::optional<uint16_t> wanted;
  if (!part.empty()) {
    if (!selectPartByName(p, part)) {
      err << name << ": no part matches \"" << part << "\" (see tolvar parts)\n";
      return kExitBadInput;
    }
    // Remembered now because loading the project puts its own part in place of the one selected
    // here.
    wanted = p.currentPart.partIndex;
  } else {
    p.fillSeriesList();
  }
  if (programmer::loadProjectFile(p, file, bytes) != 0) {
    err << name << ": " << file << ": the project file was not loaded\n";
    return kExitBadInput;
  }
  // The comparison is by part index, not by the text typed, so a shortened name is accepted when
  // it leads to the project's part. By now the project is already loaded into p, which the error
  // return does not undo.
  if (wanted && p.currentPart.partIndex != *wanted) {
    err << name << ": " << file << " is a project for " << p.currentPart.name << ", not for the part --part names\n";
    return kExitBadInput;
  }
  if (p.currentPart.codeSize == 0) {
    err << name << ": " << file << " holds no code\n";
    return kExitBadInput;
  }
  p.codeFilePath = file;
  Report::get().fact("format", "project");
  Report::get().fact("part", p.currentPart.name);
  putImageFacts(p);
  return kExitOk;
}

}  // namespace

bool isProjectFileName(const std::string& file) {
  return equalsNoCase(utf8FromPath(pathFromUtf8(file).extension()), ".zpf");
}

std::optional<std::vector<uint8_t>> readProjectFile(const std::string& file, const CodeInputOptions& code) {
  const bool named = isProjectFileName(file);
  // The project extension wins over --format. With another name, a chosen format means that the
  // file is not searched for a project.
  if (!named && !code.format.empty()) return std::nullopt;  // the format was chosen
  programmer::FileInfo info = programmer::inspectCodeFile(file);
  // An empty result says "not a project" and gives no reason; problems and excessive sizes have to
  // be reported by the caller.
  if (info.problem != programmer::FileProblem::None || info.size > programmer::kMaxCodeFileText) return std::nullopt;
  auto bytes = programmer::readWholeFile(file, programmer::kMaxCodeFileText, &info);
  if (!bytes) return std::nullopt;
  // The name is enough here: the trailer is not checked, so a damaged project file goes to
  // loadProject and fails there instead of being taken for code.
  if (named) return bytes;
  // By content: raw bytes that end in a valid project trailer.
  if (programmer::codeFormatByContent(*bytes) != programmer::CodeFormat::Binary) return std::nullopt;
  // Zero means that no valid project was found, the reverse of the zero for success that
  // loadProjectFile gives.
  if (programmer::checkProjectImage(*bytes) == 0) return std::nullopt;
  return bytes;
}

int selectPartAndLoad(programmer::Programmer& p, ConsoleView& view, const std::string& part, const std::string& file,
                      std::optional<uint32_t> iap, const CodeInputOptions& code, const OutputOptions& output,
                      const std::string& name, std::ostream& err) {
  // Checked first, so a file that cannot be read is reported before a missing or unknown part is.
  if (auto problem = inputFileProblem(file)) {
    err << name << ": " << file << ": " << *problem << "\n";
    return kExitBadInput;
  }
  // A project file too large to be one is said to be so, not taken for code.
  if (const programmer::FileInfo info = programmer::inspectCodeFile(file);
      isProjectFileName(file) && info.size > programmer::kMaxCodeFileText) {
    programmer::FileInfo large = info;
    large.problem = programmer::FileProblem::TooLarge;
    err << name << ": " << file << ": " << programmer::fileProblemText(large, programmer::kMaxCodeFileText) << "\n";
    return kExitBadInput;
  }
  // A project is dealt with before --part is demanded, as it names its own part.
  if (auto project = readProjectFile(file, code)) return loadProject(p, part, file, *project, iap, name, err);
  if (part.empty()) {
    err << name << ": --part is missing (only a project file names its own part)\n";
    return kExitBadInput;
  }
  if (!selectPartByName(p, part)) {
    err << name << ": no part matches \"" << part << "\" (see tolvar parts)\n";
    return kExitBadInput;
  }
  CodeReader reader;
  if (!reader.install(p, code, output, name, err)) return kExitBadInput;
  // Set before the load so that the view has its answer ready when the area is asked for; without
  // --iap the value is 0.
  view.area = programmer::AreaChoice{true, iap.value_or(0)};
  const int loaded = p.loadFile(file, true);
  // Both callbacks point into reader, a local of this function, and p outlives it. They are
  // cleared before the result is looked at, so the error returns below are covered too.
  p.readCodeFile = nullptr;  // the reader goes away here
  p.loadRefused = nullptr;
  if (loaded != 0) {
    // The reader's own reason is the more exact one and is preferred. Without it, a result of 2 is
    // reported as too large and other failures as not loaded.
    if (reader.refusal().empty()) return report(loaded == 2 ? Cause::TooLarge : Cause::NotLoaded, name, file, err);
    err << name << ": " << reader.refusal() << "\n";
    return kExitBadInput;
  }
  if (auto problem = emptyImageProblem(p, code, file)) {
    err << name << ": " << *problem << "\n";
    return kExitBadInput;
  }
  // Recorded only after the checks have passed, so p does not name a file that was refused here.
  p.codeFilePath = file;
  putImageFacts(p);
  return kExitOk;
}

}  // namespace tolvar::cli
