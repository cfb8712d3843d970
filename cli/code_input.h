// Code files on the command line: read by content (or --format), refused
// when they claim a format and break it (unless --allow-partial), when they
// are no regular file, or when they hold no code (unless --allow-empty).
#pragma once
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/adapter_session.h"
#include "cli/options.h"
#include "programmer/shell/code_file.h"
#include "programmer/shell/programmer.h"

namespace tolvar::cli {

struct CodeInputOptions {
  std::string format;         // --format bin|hex|srec|elf; empty: by content
  bool allowPartial = false;  // --allow-partial
  bool allowEmpty = false;    // --allow-empty
};
// --format and --allow-partial; --allow-empty too when allowEmpty.
void addCodeInputOptions(CommandLine& line, CodeInputOptions* options, bool allowEmpty = true);

// The reason path cannot be read as an input file ("is a folder, not a
// file", ...); none when it is a regular file.
std::optional<std::string> inputFileProblem(const std::string& path);

// Puts the command line's reading into the programmer's Load File. A file
// it refuses makes loadFile answer 1 and leaves the reason in refusal().
class CodeReader {
 public:
  // False, with the reason on err, for a bad --format word.
  bool install(programmer::Programmer& p, const CodeInputOptions& options, const OutputOptions& output,
               const std::string& name, std::ostream& err);
  const std::string& refusal() const { return refusal_; }

 private:
  std::string refusal_;
};

// "FILE holds no code ..." when the buffer is empty and --allow-empty is
// not given; none otherwise.
std::optional<std::string> emptyImageProblem(const programmer::Programmer& p, const CodeInputOptions& options,
                                             const std::string& file);

// The bytes of a project file: one named .zpf, or (without --format) raw
// content that ends in a valid project trailer. None for any other file.
std::optional<std::vector<uint8_t>> readProjectFile(const std::string& file, const CodeInputOptions& code);

// Checks the file, selects the part by name and loads the file as Load File
// does, in the AP area at 0 or in the IAP area at iap, with the command
// line's reading; a file larger than the code area is cut only when the Ui
// answers the warning with OK. A project file gives the part (part may then
// be empty; when given it must be the project's), the option bytes and the
// code, as the programmer's project load does. 0, or kExitBadInput with the
// reason printed as "name: ...".
int selectPartAndLoad(programmer::Programmer& p, ConsoleView& view, const std::string& part, const std::string& file,
                      std::optional<uint32_t> iap, const CodeInputOptions& code, const OutputOptions& output,
                      const std::string& name, std::ostream& err);

}  // namespace tolvar::cli
