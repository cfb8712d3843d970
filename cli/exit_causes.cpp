/*
 * Ends a command that failed on a file with one line of text and one exit status. Each cause has a
 * row in a table, which report prints with an optional detail. An output path can be checked
 * before the work through reportUnwritableOutput; after a failed write, reportWriteFailure repeats
 * that check, then tries a full disk and the state of the folder, and falls back on the wording of
 * the error code.
 */
#include "cli/exit_causes.h"

#include <array>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "cli/command.h"
#include "platform/errors.h"
#include "platform/file_write.h"
#include "platform/paths.h"
#include "programmer/shell/code_file.h"

namespace tolvar::cli {

namespace {

// A new cause needs a row at its place in the enumeration and a larger array size. Rows with an
// empty text rely on the caller's detail for their wording.
constexpr std::array<CauseEntry, 9> kCauses{{
    {Cause::TooLarge, kExitBadInput, "refused (larger than the part's code area; --truncate cuts it)"},
    {Cause::NotLoaded, kExitBadInput, "not loaded"},
    {Cause::NotAProject, kExitBadInput, "This file is incompatible format and unable to open !"},
    {Cause::NotAFile, kExitBadInput, ""},  // the kind: "is a pipe (FIFO), not a regular file"
    {Cause::NotAFolder, kExitBadInput, ""},  // the kind: "is a FIFO, not a folder"
    {Cause::LinkLoop, kExitBadInput, "is a loop of symbolic links"},
    {Cause::Missing, kExitBadInput, "does not exist"},
    {Cause::NoSpace, kExitFailed, "not enough space on the file system; the old file is kept"},
    {Cause::NotWritten, kExitFailed, "cannot be written: "},
}};

// Runs at compile time. A row left out would leave a zeroed entry at the end, whose cause 0 does
// not match its index, so the build stops.
constexpr bool inEnumerationOrder() {
  for (size_t i = 0; i < kCauses.size(); ++i)
    if (size_t(kCauses[i].cause) != i) return false;
  return true;
}
static_assert(inEnumerationOrder(), "entryOf looks a cause up by its number");

// The file conditions of the system error codes, in plain words.
constexpr std::pair<uint32_t, const char*> kConditions[] = {
    {kErrorFileNotFound, "no such file or folder"},
    {kErrorPathNotFound, "a part of the path is not a folder"},
    {kErrorTooManyOpenFiles, "too many files are open"},
    {kErrorAccessDenied, "permission denied"},
    {kErrorNotEnoughMemory, "not enough memory"},
    {kErrorWriteFault, "input/output error"},
    {kErrorReadFault, "input/output error"},
    {kErrorGenFailure, "input/output error"},
    {kErrorSharingViolation, "another program is using it"},
    {kErrorBusy, "another program is using it"},
    {kErrorNotSupported, "the file system does not support it"},
    {kErrorAlreadyExists, "it exists already"},
    {kErrorFileExists, "it exists already"},
    {kErrorDiskFull, "no space left on the file system"},
    {kErrorFilenameExcedRange, "the file name or path is too long"},
    {kErrorInvalidName, "the file name is not valid"},
    {kErrorFileTooLarge, "the file would be larger than the programs read back"},
};

}  // namespace

std::string fileConditionText(uint32_t error) {
  for (const auto& [code, text] : kConditions)
    if (code == error) return text;
  return errorMessage(error);
}

std::span<const CauseEntry> causeTable() { return kCauses; }

const CauseEntry& entryOf(Cause cause) { return kCauses[size_t(cause)]; }

// The detail follows the text without a separator, so each side brings its own: the NotWritten
// text ends in ": ", while the folder note begins with a space, as in "out: does not exist (the
// folder of a.zpf)".
int report(Cause cause, const std::string& command, const std::string& path, std::ostream& err,
           const std::string& detail) {
  const CauseEntry& e = entryOf(cause);
  err << command << ": " << path << ": " << e.text << detail << "\n";
  return e.exitStatus;
}

std::optional<int> reportUnwritableOutput(const std::string& command, const std::string& path, std::ostream& err,
                                          const std::string& detail) {
  const programmer::FileInfo info = programmer::inspectCodeFile(path);
  // A loop arrives as Unreadable with ELOOP, so it is picked out here, before the test below lets
  // other unreadable paths pass.
  if (info.problem == programmer::FileProblem::Unreadable && info.error == ELOOP)
    return report(Cause::LinkLoop, command, path, err, detail);
  // Missing, Unreadable and TooLarge do not say that the path is the wrong kind of thing, so they
  // give no status and the write itself decides.
  if (info.problem != programmer::FileProblem::None && info.problem != programmer::FileProblem::Missing &&
      info.problem != programmer::FileProblem::Unreadable && info.problem != programmer::FileProblem::TooLarge)
    return report(Cause::NotAFile, command, path, err, programmer::fileProblemText(info) + detail);
  return std::nullopt;
}

int reportWriteFailure(const std::string& command, const std::string& path, uint32_t error, std::ostream& err) {
  // The path's own kind comes before the error code: a FIFO is named as one whatever code the
  // write gave.
  if (std::optional<int> status = reportUnwritableOutput(command, path, err)) return *status;
  if (error == kErrorDiskFull) return report(Cause::NoSpace, command, path, err);
  // The folder it goes into: missing, or something else than a folder.
  const std::filesystem::path file = pathFromUtf8(path);
  // A bare name such as "a.zpf" has no parent path. The status of an empty path would be not_found
  // and be reported as a missing folder, so "." stands for the current one.
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  std::error_code ec;
  // With ec the call reports failure instead of throwing. A status that cannot be read can come
  // back as file_type::none, which the tests below pass over, so the write's own error is printed.
  const std::filesystem::file_status st = std::filesystem::status(folder, ec);
  const std::string of = " (the folder of " + utf8FromPath(file.filename()) + ")";
  if (st.type() == std::filesystem::file_type::not_found)
    return report(Cause::Missing, command, utf8FromPath(folder), err, of);
  if (st.type() != std::filesystem::file_type::directory && st.type() != std::filesystem::file_type::none) {
    // An empty kind name is worded as a plain file, giving "is a file, not a folder (the folder of
    // a.zpf)".
    const std::string kind = fileKindName(folder);
    return report(Cause::NotAFolder, command, utf8FromPath(folder), err,
                  (kind.empty() ? "is a file" : "is " + kind) + ", not a folder" + of);
  }
  return report(Cause::NotWritten, command, path, err, fileConditionText(error));
}

}  // namespace tolvar::cli
