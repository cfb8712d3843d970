// Why a tolvar command ends, when it ends on a file or an input: one exit
// status and one text per cause, whichever command meets it. The texts say
// what a Linux file condition is ("is a FIFO, not a regular file", "is a loop
// of symbolic links", "permission denied"); the Windows texts of the system
// error codes stay with the message boxes that show them (the programmer's
// system-error box, the setup's error-code box).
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
  Missing,          // a folder the command is given, or the folder of an output, does not exist
  NoSpace,          // the file system has no room for the output
  NotWritten,       // the output could not be written for another reason: what the condition is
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
// what the path is on this system (a folder, a FIFO, a loop; a folder of it
// that is missing or no folder), else the failure's condition in plain words
// ("permission denied"), and its exit status.
int reportWriteFailure(const std::string& command, const std::string& path, uint32_t error, std::ostream& err);

// What a file condition is, in plain words rather than the system error
// texts of the message boxes: "permission denied", "no such file or
// folder", "the file name or path is too long". Codes that are no file
// condition keep their message text.
std::string fileConditionText(uint32_t error);

}  // namespace tolvar::cli
