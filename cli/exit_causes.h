// Why a tolvar command ends, when it ends on a file or an input: one exit
// status and one text per cause, whichever command meets it. The texts say
// what a Linux file condition is ("is a FIFO, not a regular file", "is a loop
// of symbolic links"); the Windows texts of the system error codes stay with
// the message boxes that show them.
#pragma once
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace tolvar::cli {

enum class Cause {
  TooLarge,         // a code file larger than the part's code area, not cut
  NotLoaded,        // a code file the loader refused
  NotAProject,      // a project file whose trailer cannot be used
  NotAFile,         // a file the command reads or writes is a folder, device, FIFO or socket
  NotAFolder,       // a folder the command works in is not one
  LinkLoop,         // a loop of symbolic links
  NoSpace,          // the file system has no room for the output
  NotWritten,       // the output could not be written for another reason
};

struct CauseEntry {
  Cause cause;
  int exitStatus;
  const char* text;  // printed after "<command>: <path>: "
};

// Every cause, in the order of the enumeration.
std::span<const CauseEntry> causeTable();
const CauseEntry& entryOf(Cause cause);

// Prints "<command>: <path>: <text>[<detail>]" and returns the cause's exit
// status.
int report(Cause cause, const std::string& command, const std::string& path, std::ostream& err,
           const std::string& detail = "");

// An output path that no write could replace, said before any work is done
// (a loop of symbolic links, a folder, device, FIFO or socket): its exit
// status, after printing the cause followed by detail. None otherwise.
std::optional<int> reportUnwritableOutput(const std::string& command, const std::string& path, std::ostream& err,
                                          const std::string& detail = "");

// A write of an output file that failed with error (a system error code):
// what the path is on this system, else the failure, and its exit status.
int reportWriteFailure(const std::string& command, const std::string& path, uint32_t error, std::ostream& err);

}  // namespace tolvar::cli
