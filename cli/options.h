// The option parser every tolvar command shares: one CLI::App per command,
// with the help text, the output options (-q, -v) and the answer to a bad
// command line written once.
//
// A command builds a CommandLine with its usage lines and description, adds
// its own options (one option / flag line each), and calls parse():
// -h/--help prints the help on the output and ends with 0; an unknown option
// or a malformed value prints one line naming it and the usage lines on the
// error stream and ends with 2. The parser itself (CLI11) is known to
// options.cpp alone.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tolvar::cli {

// How much a command says.
struct OutputOptions {
  bool quiet = false;    // -q: errors only; no progress, no result notes
  bool verbose = false;  // -v: also what the command does step by step
  bool json = false;     // --json: JSON lines on the output (docs/cli-json.md)
};

class CommandLine;

// An option of a command line, as added; a handle, cheap to copy.
class Option {
 public:
  // The name of its value in the help ("N", "OUT.bin"; " " for none).
  Option& text(const std::string& valueName);
  // Whether the command line gave it.
  bool given() const;

 private:
  friend class CommandLine;
  struct Impl;
  explicit Option(Impl* impl) : impl_(impl) {}
  Impl* impl_;
};

class CommandLine {
 public:
  // name: "tolvar image". usage: the usage lines ("usage: tolvar image ...").
  // about: the paragraphs under them; footer: closes the help (exit statuses).
  CommandLine(std::string name, std::string usage, std::string about, std::string footer = {});
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // names: "-o,--output" for an option, "FILE" for an argument. A list
  // takes every value given; a repeatable option takes one value each time
  // it is given ("--opt A --opt B").
  Option option(const std::string& names, std::string& value, const std::string& description);
  Option option(const std::string& names, std::vector<std::string>& values, const std::string& description);
  Option repeatable(const std::string& names, std::vector<std::string>& values, const std::string& description);
  Option flag(const std::string& names, bool& value, const std::string& description);
  // A flag that may carry a value, "--name" or "--name=VALUE": value is
  // bare when given alone, and stays as it is when not given.
  Option flagWithValue(const std::string& name, std::string& value, const std::string& bare,
                       const std::string& description);

  // Parses args (the words after the command's name). None: go on.
  // Otherwise the exit status after the help or a complaint.
  std::optional<int> parse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
  // A check run by parse() once the words are read: the complaint that
  // refuses the command line, none when it is fine.
  void check(std::function<std::optional<std::string>()> check);

  // A problem found after parsing: "name: problem" and the usage lines on
  // err; answers the bad-input exit status.
  int refuse(const std::string& problem, std::ostream& err) const;

  const std::string& name() const { return name_; }
  const std::string& usage() const { return usage_; }
  std::string help() const;

  OutputOptions output;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string name_;
  std::string usage_;
};

// The options that choose and answer the adapter, shared by every command
// that opens it.
struct SessionOptions {
  bool yes = false;                  // -y/--yes: answer prompts with OK / Yes
  bool sim = false;                  // --sim: a private simulator for this run
  std::vector<std::string> simArgs;  // --sim-arg ARG, passed to it
  std::string probe;                 // --probe SERIAL|NODE: the adapter to use ("" = the only one)
  // --wait[=SECONDS]: wait for the adapter to be connected or to be free
  // (none: not at all; infinity: as long as it takes).
  std::optional<double> waitSeconds;
  // The line (addLineOptions): several --probe, or every usable adapter.
  std::vector<std::string> probes;   // every --probe given
  bool all = false;                  // --all
  bool repeat = false;               // --repeat: again for each new target, until Ctrl-C
  std::string log;                   // --log FILE: each position's result of each round, appended
  bool dryRun = false;               // --dry-run: check everything, say what would be done, touch no adapter
  // Whether the command runs on a line of positions rather than one adapter.
  bool line() const { return all || probes.size() > 1 || repeat || !log.empty(); }
};
void addSessionOptions(CommandLine& line, SessionOptions* options);
// The options of the commands that also run on a line (program, verify,
// erase, offline): --all, --probe given several times, --repeat, --log;
// and --dry-run.
void addLineOptions(CommandLine& line, SessionOptions* options);

// -p/--part NAME: the part, matched as on the programmer's command line.
void addPartOption(CommandLine& line, std::string* part);

// The words before tolvar's command: -h/--help and --version, then the
// command and its words (rest). The complaint when they are not understood.
struct TopLevelWords {
  bool help = false;
  bool version = false;
  std::vector<std::string> rest;
};
std::optional<std::string> parseTopLevel(int argc, char** argv, TopLevelWords* words);

}  // namespace tolvar::cli
