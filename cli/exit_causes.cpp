#include "cli/exit_causes.h"

#include <array>
#include <cerrno>

#include "cli/command.h"
#include "platform/errors.h"
#include "programmer/shell/code_file.h"

namespace tolvar::cli {

namespace {

constexpr std::array<CauseEntry, 8> kCauses{{
    {Cause::TooLarge, kExitBadInput, "refused (larger than the part's code area; --truncate cuts it)"},
    {Cause::NotLoaded, kExitBadInput, "not loaded"},
    {Cause::NotAProject, kExitBadInput, "This file is incompatible format and unable to open !"},
    {Cause::NotAFile, kExitBadInput, ""},  // the kind: "is a pipe (FIFO), not a regular file"
    {Cause::NotAFolder, kExitBadInput, ""},  // the kind: "is a FIFO, not a folder"
    {Cause::LinkLoop, kExitBadInput, "is a loop of symbolic links"},
    {Cause::NoSpace, kExitFailed, "not enough space on the file system; the old file is kept"},
    {Cause::NotWritten, kExitFailed, "cannot be written: "},
}};

constexpr bool inEnumerationOrder() {
  for (size_t i = 0; i < kCauses.size(); ++i)
    if (size_t(kCauses[i].cause) != i) return false;
  return true;
}
static_assert(inEnumerationOrder(), "entryOf looks a cause up by its number");

}  // namespace

std::span<const CauseEntry> causeTable() { return kCauses; }

const CauseEntry& entryOf(Cause cause) { return kCauses[size_t(cause)]; }

int report(Cause cause, const std::string& command, const std::string& path, std::ostream& err,
           const std::string& detail) {
  const CauseEntry& e = entryOf(cause);
  err << command << ": " << path << ": " << e.text << detail << "\n";
  return e.exitStatus;
}

std::optional<int> reportUnwritableOutput(const std::string& command, const std::string& path, std::ostream& err,
                                          const std::string& detail) {
  const programmer::FileInfo info = programmer::inspectCodeFile(path);
  if (info.problem == programmer::FileProblem::Unreadable && info.error == ELOOP)
    return report(Cause::LinkLoop, command, path, err, detail);
  if (info.problem != programmer::FileProblem::None && info.problem != programmer::FileProblem::Missing &&
      info.problem != programmer::FileProblem::Unreadable && info.problem != programmer::FileProblem::TooLarge)
    return report(Cause::NotAFile, command, path, err, programmer::fileProblemText(info) + detail);
  return std::nullopt;
}

int reportWriteFailure(const std::string& command, const std::string& path, uint32_t error, std::ostream& err) {
  if (std::optional<int> status = reportUnwritableOutput(command, path, err)) return *status;
  if (error == kErrorDiskFull) return report(Cause::NoSpace, command, path, err);
  return report(Cause::NotWritten, command, path, err, errorMessage(error));
}

}  // namespace tolvar::cli
