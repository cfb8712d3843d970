/*
 * Implements the three project file actions: writing one from code files, listing its trailer and
 * printing its request form. runZpf picks the action by the first argument and passes the rest on.
 * Each action parses its own options, then builds a Window, a programmer core without a real
 * window, whose texts, parts and buffer do the work. Results go to the output stream, while the
 * core's own messages go to the error stream.
 */
#include "cli/zpf_command.h"

#include "cli/adapter_session.h"
#include "cli/exit_causes.h"
#include "cli/form_output.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cli/code_input.h"
#include "cli/console_ui.h"
#include "cli/options.h"
#include "hexedit/model/hex_model.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "programmer/project/project_save.h"
#include "programmer/project/request_form.h"
#include "programmer/shell/code_buffer.h"
#include "programmer/shell/programmer.h"
#include "text/no_case.h"

namespace tolvar::cli {
namespace {

using programmer::ProjectFile;
using programmer::TrailerResult;

constexpr const char* kZpfUsage =
    "usage: tolvar zpf save OUT.zpf --part NAME FILE[@ADDR]... [--option NAME=on|off ...] [--truncate]\n"
    "       tolvar zpf info FILE.zpf\n"
    "       tolvar zpf form FILE.zpf [--to T --from F --part-no P] [--bmp OUT.bmp] [--pdf OUT.pdf]\n";
constexpr const char* kZpfAbout =
    "  save   loads the code files as Load File does (the first into a cleared buffer,\n"
    "         at @ADDR in hexadecimal or at 0; later ones laid over it), sets the\n"
    "         named hardware options (on = the option's checkbox ticked) and writes\n"
    "         the project file.\n"
    "  info   prints the trailer's fields and whether the quick check and the\n"
    "         trailer checks pass.\n"
    "  form   prints the request form of the project file (the rules of the file's\n"
    "         part); --bmp saves it as a one-bit picture, --pdf prints it to a PDF.\n"
    "  tolvar zpf ACTION --help lists the options of each.\n";
constexpr const char* kZpfExit = "Exit status: 0 done, 1 refused or not written, 2 bad input.\n";

// The usage line of one action.
std::string actionUsage(const std::string& action) {
  // Searches for the action with a space on both sides, cuts the line from "tolvar" on and puts
  // "usage: " back in front. For "info" this turns the indented second line into "usage: tolvar
  // zpf info FILE.zpf". An action that is not in the text gets the whole usage.
  std::istringstream lines(kZpfUsage);
  for (std::string l; std::getline(lines, l);)
    if (l.find("tolvar zpf " + action + " ") != std::string::npos) return "usage: " + l.substr(l.find("tolvar")) + "\n";
  return kZpfUsage;
}

// Stands in for the dialog that asks where a file goes: it ignores its argument and returns
// whatever the caller put in next. runSave must therefore set next before each load, or the
// previous file's choice is used again.
struct AreaView : programmer::ProgrammerView {
  programmer::AreaChoice next;
  std::optional<programmer::AreaChoice> askArea(uint32_t) override { return next; }
};

// A headless main window: the shipped texts and parts, no stored settings.
struct Window {
  // truncate: the truncation warning is answered with OK.
  explicit Window(std::ostream& err, bool truncate = false)
      : ui(err, err, AnswerPolicy::Loader, truncate, false, "tolvar zpf"), p(ui, settings, buffer) {
    p.view = &area;
  }
  ConsoleUi ui;
  Settings settings{std::filesystem::path("/nonexistent") / "tolvar-zpf.ini"};  // read only, never written
  hexedit::HexEditModel buffer;
  AreaView area;
  // Declared last because its constructor takes ui, settings and buffer, and it points to area;
  // all four must exist before it and outlive it.
  programmer::Programmer p;

  bool selectPart(const std::string& name) { return selectPartByName(p, name); }
};

// A project file, read whole when it is a regular file of a sane size; the
// reason on err otherwise.
std::optional<std::vector<uint8_t>> readProject(const std::string& path, const std::string& name, std::ostream& err) {
  programmer::FileInfo info;
  auto bytes = programmer::readWholeFile(path, programmer::kMaxCodeFileText, &info);
  if (!bytes) err << name << ": " << path << ": " << programmer::fileProblemText(info, programmer::kMaxCodeFileText) << "\n";
  return bytes;
}

// Puts the space before each byte but the first, so 0A and FF give "0A FF" with no trailing blank.
// With n of 0 the result is empty; p must hold at least n bytes.
std::string hexBytes(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += format(i ? " %02X" : "%02X", p[i]);
  return s;
}

// Checks the whole command line first, then selects the part, loads the files, sets the options
// and writes last. An error in any earlier stage returns before the project file is written.
int runSave(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string output, part;
  std::vector<std::string> fileArgs, settings;
  CommandLine line("tolvar zpf save", actionUsage("save"),
                   "  Loads the code files as Load File does and writes the project file.\n", kZpfExit);
  line.option("OUT.zpf", output, "the project file to write").text(" ");
  line.option("FILE", fileArgs, "a code file; FILE@ADDR loads it at ADDR (hexadecimal)").text(" ");
  addPartOption(line, &part);
  line.repeatable("--option", settings,
                "tick (on) or clear (off) the hardware option box of that caption, repeatable")
      .text("NAME=on|off");
  CodeInputOptions codeInput;
  bool truncate = false;
  line.flag("--truncate", truncate, "cut a file larger than the part's code area at the limit (else refused)");
  addCodeInputOptions(line, &codeInput);
  if (auto status = line.parse(args, out, err)) return *status;
  std::vector<ImageInput> inputs;
  if (auto problem = parseImageInputs(fileArgs, &inputs)) return line.refuse(*problem, err);
  std::vector<std::pair<std::string, uint32_t>> files;
  // A file without an address is treated exactly like one given @0.
  for (const ImageInput& input : inputs) files.emplace_back(input.path, input.address.value_or(0));
  std::vector<std::pair<std::string, bool>> options;
  for (const std::string& v : settings) {
    // Splits at the first equals sign. "Lock=ON" gives the name "Lock" and the state "on"; without
    // the sign the state is empty and refused, so the substr for the name below never sees npos. A
    // name that itself contains the sign, as in "A=B=on", is refused too, its state being "b=on".
    const size_t eq = v.find('=');
    const std::string state = eq == std::string::npos ? "" : lowerAscii(v.substr(eq + 1));
    if (state != "on" && state != "off") return line.refuse("--option wants NAME=on or NAME=off, not \"" + v + "\"", err);
    options.emplace_back(v.substr(0, eq), state == "on");
  }
  // Names only the first thing missing, in the order output, part, code file. Past this point
  // files has at least one entry, which files.back() further down relies on.
  if (output.empty() || part.empty() || files.empty())
    return line.refuse(std::string(output.empty() ? "OUT.zpf" : part.empty() ? "--part" : "a code file") + " is missing",
                       err);
  Window w(err, truncate);
  // The part is chosen before any file is loaded, since its code area limits what a load accepts
  // and its option boxes are the ones searched later.
  if (!w.selectPart(part)) {
    err << "tolvar zpf save: no part matches \"" << part << "\" (see tolvar parts)\n";
    return kExitBadInput;
  }
  CodeReader reader;
  // The reader is installed in the core before the first load; when a load fails, its refusal() is
  // asked for the reason.
  if (!reader.install(w.p, codeInput, line.output, "tolvar zpf save", err)) return kExitBadInput;
  for (size_t i = 0; i < files.size(); ++i) {
    if (auto problem = inputFileProblem(files[i].first)) {
      err << "tolvar zpf save: " << files[i].first << ": " << *problem << "\n";
      return kExitBadInput;
    }
    // Only the first file asks for a cleared buffer. With A.bin and B.bin@2000 the choices are
    // {true, 0} and {false, 0x2000}, so the second is laid over the first.
    w.area.next = programmer::AreaChoice{i == 0, files[i].second};
    // A nonzero result is a failure. The reader's own refusal is more exact and is told first;
    // otherwise 2 means the file was too large and other values that it was not loaded.
    if (const int loaded = w.p.loadFile(files[i].first, true); loaded != 0) {
      if (!reader.refusal().empty()) {
        err << "tolvar zpf save: " << reader.refusal() << "\n";
        return kExitBadInput;
      }
      return report(loaded == 2 ? Cause::TooLarge : Cause::NotLoaded, "tolvar zpf save", files[i].first, err);
    }
  }
  // Looked at once, after all files are in, so the message names the last file given.
  if (auto problem = emptyImageProblem(w.p, codeInput, files.back().first)) {
    err << "tolvar zpf save: " << *problem << "\n";
    return kExitBadInput;
  }
  // Applied in command line order, so when an option is given twice the later state stands. A name
  // that fits no box ends the command before anything is written.
  for (const auto& [name, on] : options) {
    bool found = false;
    for (size_t b = 0; b < w.p.options.size(); ++b) {
      // Disabled boxes do not match, nor are they listed in the message below. The loop goes on
      // after a hit, so every enabled box with this caption is set.
      if (w.p.options[b].enabled && equalsNoCase(w.p.options[b].caption, name)) {
        // The box gets its new state before onOptionClicked is called, so the handler finds it
        // already changed.
        w.p.options[b].checked = on;
        w.p.onOptionClicked(int(b), on);
        found = true;
      }
    }
    if (!found) {
      err << "tolvar zpf save: the part has no option \"" << name << "\"; it has:";
      for (const auto& o : w.p.options)
        if (o.enabled) err << " " << o.caption;
      err << "\n";
      return kExitBadInput;
    }
  }
  const std::vector<uint8_t> code = w.p.codeBytes();
  if (code.empty()) {
    err << "tolvar zpf save: " << programmer::kCodeBufferEmpty << "\n";
    return kExitFailed;
  }
  // Must follow the last option change and precede the write, which takes the project and the part
  // from w.p.
  w.p.readBackOptions();
  // A result of 0 means written; another value is the error handed to reportWriteFailure.
  if (uint32_t e = programmer::writeProjectFile(pathFromUtf8(output), code, w.p.project, w.p.currentPart, systemClock()); e != 0)
    return reportWriteFailure("tolvar zpf save", output, e, err);
  out << output << ": " << code.size() << " code bytes, checksum "
      << format("0x%04X", w.p.currentPart.codeChecksum) << ", part " << w.p.currentPart.name << "\n";
  return kExitOk;
}

// Runs two independent checks. A failed quick check is printed and the listing goes on, but a
// failed trailer check ends it, because the fields would then mean nothing.
int runInfo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string file;
  CommandLine line("tolvar zpf info", actionUsage("info"),
                   "  Prints the trailer's fields and whether the quick check and the trailer checks pass.\n",
                   kZpfExit);
  line.option("FILE.zpf", file, "the project file").text(" ");
  if (auto status = line.parse(args, out, err)) return *status;
  if (file.empty()) return line.refuse("one project file expected", err);
  auto bytes = readProject(file, "tolvar zpf info", err);
  if (!bytes) return kExitBadInput;
  Window w(err);
  // The result serves both as verdict and as value: 0 is a failure, anything else is the record
  // type.
  const int quick = programmer::checkProjectImage(*bytes);
  out << "quick check      " << (quick ? format("passed (record type %d)", quick) : std::string("failed")) << "\n";
  ProjectFile f;
  const TrailerResult r = f.readTrailer(*bytes);
  if (!r.usable()) {
    out << "trailer checks   failed: " << w.p.text(uint16_t(r.messageId)) << " (" << r.messageId << ")\n";
    return entryOf(Cause::NotAProject).exitStatus;
  }
  out << "trailer checks   passed" << (r.kind == TrailerResult::Older ? " (an older format version)" : "") << "\n";
  // The code image is the first codeLength bytes of the file. Its checksum is computed afresh here
  // and printed beside the trailer's stored codeSize and codeChecksum; the two are shown for the
  // reader, not compared.
  const std::vector<uint8_t> code(bytes->begin(), bytes->begin() + std::ptrdiff_t(r.codeLength));
  // Empty when the parts list has no entry for the index; the listing then says so instead of
  // failing.
  const auto name = w.p.parts.name(f.partIndex);
  // The year is stored as an offset from 2000: 24, 3, 7, 9, 5, 0 prints as 2024/03/07 09:05:00.
  const auto& t = f.saveTime;
  out << "code image       " << r.codeLength << " bytes, checksum "
      << format("0x%04X", unsigned(uint16_t(programmer::checksum(code)))) << "\n"
      << "codeFileName     " << f.codeFileNameUtf8() << " (" << int(f.codeFileNameLength) << " bytes)\n"
      << "codeSize         " << f.codeSize << "\n"
      << "codeChecksum     " << format("0x%04X", f.codeChecksum) << "\n"
      << "partIndex        " << f.partIndex << (name ? " (" + *name + ")" : std::string(" (no part definition)"))
      << "\n"
      << "defaultsFlag     " << int(f.defaultsFlag) << "\n"
      << "optionAreaLength " << int(f.optionAreaLength) << "\n"
      << "option bytes     " << hexBytes(f.optionArea.data(), 16) << " ...\n"
      << "reservedBlock    " << hexBytes(f.reservedBlock.data(), f.reservedBlock.size()) << "\n"
      << "randomKey        " << format("0x%08X", f.randomKey) << "\n"
      << "keyByte          " << int(f.keyByte) << "\n"
      << "spareByte1/2     " << format("0x%02X 0x%02X", f.spareByte1, f.spareByte2) << "\n"
      << "ispCodeName      " << f.ispCodeNameUtf8() << " (" << int(f.ispCodeNameLength) << " bytes)\n"
      << "atpgKey          " << format("0x%04X", f.atpgKey) << "\n"
      << "saveTime         " << format("%d/%02d/%02d %02d:%02d:%02d", t[0] + 2000, t[1], t[2], t[3], t[4], t[5]) << "\n"
      << "formatVersion    " << format("0x%04X", f.formatVersion) << "\n"
      << "auxWord          " << format("0x%04X", f.auxWord) << "\n"
      << "recordType       " << int(f.recordType) << "\n"
      << "trailerChecksum  " << format("0x%04X", f.trailerChecksum) << "\n"
      << "trailerLength    " << f.trailerLength << "\n";
  // The trailer has passed by now, so the quick check alone decides between 0 and 1.
  return quick ? kExitOk : kExitFailed;
}

// Reads the project, takes the part from its trailer and has the form's text built from both. The
// form is printed first; picture and PDF are made from the same text afterwards.
int runForm(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string file, bmp, pdf;
  programmer::RequestFormInput in;
  CommandLine line("tolvar zpf form", actionUsage("form"),
                   "  Prints the request form of the project file (the rules of the file's part).\n", kZpfExit);
  line.option("FILE.zpf", file, "the project file").text(" ");
  line.option("--to", in.requestTo, "the form's To field").text("T");
  line.option("--from", in.requestFrom, "the form's From field").text("F");
  line.option("--part-no", in.requestPartNo, "the form's part number").text("P");
  line.option("--bmp", bmp, "also save the form as a one-bit picture").text("OUT.bmp");
  line.option("--pdf", pdf, "also print the form to a PDF").text("OUT.pdf");
  if (auto status = line.parse(args, out, err)) return *status;
  if (file.empty()) return line.refuse("a project file is missing", err);
  auto bytes = readProject(file, "tolvar zpf form", err);
  if (!bytes) return kExitBadInput;
  Window w(err);
  ProjectFile f;
  if (TrailerResult r = f.readTrailer(*bytes); !r.usable()) {
    err << "tolvar zpf form: " << file << ": " << w.p.text(uint16_t(r.messageId)) << "\n";
    return entryOf(Cause::NotAProject).exitStatus;
  }
  // Made absolute so that the form gets the full path even when the file was named relative to the
  // current directory.
  in.projectPath = utf8FromPath(std::filesystem::absolute(pathFromUtf8(file)));
  // The rules follow the part stored in the file; no part is selected in the window for this
  // action.
  in.rulesPartIndex = f.partIndex;
  in.mcuBody = w.p.parts.name(f.partIndex).value_or("");
  in.firstOptionEnabled = true;
  // Holds w by reference, which is enough because in is used only while w is alive.
  in.partKey = [&w](uint16_t part, uint16_t key) { return w.p.parts.text(part, key); };
  auto result = programmer::buildRequestFormText(*bytes, in);
  // A form can fail in two ways: with a message number, whose text is printed here, or with
  // neither message nor text, handled next.
  if (result.messageId) {
    err << "tolvar zpf form: " << file << ": " << w.p.text(uint16_t(result.messageId)) << "\n";
    return kExitFailed;
  }
  // No text has two causes, told apart by asking whether the part has form rules at all; if it
  // has, the code image was empty.
  if (!result.text) {
    err << "tolvar zpf form: " << file << ": no request form for this project"
        << (programmer::formRulesFor(f.partIndex) == programmer::FormRules::None ? " (its part has no form rules)"
                                                                                  : " (empty code image)")
        << "\n";
    return kExitFailed;
  }
  std::string text = toUtf8(*result.text);
  std::string plain;
  // For the terminal the three bytes of the UTF-8 byte order mark and the carriage returns are
  // dropped, so CR LF becomes LF. The variable text keeps both for writeFormFiles.
  for (char c : text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text)
    if (c != '\r') plain.push_back(c);
  out << plain << "\n";

  // The form is already on the output here, so a failed file changes only the exit status.
  if (!bmp.empty() || !pdf.empty()) return writeFormFiles(text, bmp, pdf, err);
  return kExitOk;
}

}  // namespace

int runZpf(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // With no arguments begin() + 1 would lie past the end, so the range is then end to end and rest
  // is empty.
  const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  if (!args.empty() && args[0] == "save") return runSave(rest, out, err);
  if (!args.empty() && args[0] == "info") return runInfo(rest, out, err);
  if (!args.empty() && args[0] == "form") return runForm(rest, out, err);
  // Reached without an action or with an unknown one. The parser runs first so that a call it can
  // answer itself, such as one for help, returns its status before the refusal below.
  CommandLine line("tolvar zpf", kZpfUsage, kZpfAbout, kZpfExit);
  std::string action;
  line.option("ACTION", action, "save, info or form").text(" ");
  if (auto status = line.parse(args, out, err)) return *status;
  return line.refuse(action.empty() ? "an action is missing" : "unknown action \"" + action + "\"", err);
}

}  // namespace tolvar::cli
