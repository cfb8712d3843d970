/*
 * Wraps CLI11 so that the commands can add options, parse and refuse a command line without seeing
 * the library's types. Adding an option binds a variable of the caller, and parse() fills it,
 * reports leftover words, runs the registered checks in the order they were added and turns on
 * JSON output last. The shared add functions bind the fields of a SessionOptions and register
 * checks that go on working on it. parseTopLevel is separate: it splits the words before the
 * command from the rest.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <limits>
#include <memory>
#include <sstream>

#include "cli/report.h"

namespace tolvar::cli {

namespace {

// The help as the commands print it: their own usage lines and description,
// then the options CLI11 lists, then the footer.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter(std::string usage, std::string about) : usage_(std::move(usage)), about_(std::move(about)) {
    column_width(26);
    label("Positionals", "Arguments");
  }
  // Left empty because make_usage already prints the description right under the usage lines.
  std::string make_description(const CLI::App*) const override { return {}; }
  std::string make_usage(const CLI::App*, std::string) const override { return usage_ + about_; }
  // Descriptions wrapped to the width of a terminal.
  std::string make_option_desc(const CLI::Option* opt) const override {
    // With the column width of 26 set in the constructor this leaves 79 - 26 = 53 characters for
    // each line of a description.
    const size_t width = 79 - get_column_width();
    std::string wrapped, line;
    std::istringstream words(opt->get_description());
    for (std::string word; words >> word;) {
      // The 1 is the blank between the words: 50 characters and a word of 3 make 54, more than 53,
      // so the word starts a new line. A word longer than the width is not cut but gets a line of
      // its own.
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        wrapped += line + "\n";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    return wrapped + line;
  }

 private:
  std::string usage_;
  std::string about_;
};

// Empty text stays empty, so a missing description adds no blank line to the help.
std::string withNewline(std::string s) {
  if (!s.empty() && s.back() != '\n') s += '\n';
  return s;
}

}  // namespace

// Holds CLI11's pointer so that the header needs no CLI11 type. The CLI::App owns the option it
// points to.
struct Option::Impl {
  CLI::Option* option;
};

Option& Option::text(const std::string& valueName) {
  impl_->option->option_text(valueName);
  return *this;
}

// Meaningful after parse() only; until then the count is 0.
bool Option::given() const { return impl_->option->count() > 0; }

struct CommandLine::Impl {
  CLI::App app;
  // Held by pointer because the Option handles keep the address of their Impl, which would change
  // when the vector grows. A handle is valid only as long as its CommandLine.
  std::vector<std::unique_ptr<Option::Impl>> options;
  std::vector<std::function<std::optional<std::string>()>> checks;

  explicit Impl(const std::string& name) : app(std::string(), name) {}
  Option add(CLI::Option* o) {
    options.push_back(std::make_unique<Option::Impl>(Option::Impl{o}));
    return Option(options.back().get());
  }
};

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
CommandLine::~CommandLine() = default;

// value is bound by reference and written during parse(), so it must live at least that long.
Option CommandLine::option(const std::string& names, std::string& value, const std::string& description) {
  return impl_->add(impl_->app.add_option(names, value, description));
}

Option CommandLine::option(const std::string& names, std::vector<std::string>& values, const std::string& description) {
  return impl_->add(impl_->app.add_option(names, values, description));
}

Option CommandLine::repeatable(const std::string& names, std::vector<std::string>& values,
                               const std::string& description) {
  // Without this a list option also takes the words that follow its value: in "--probe A FILE" the
  // file name would become a second probe.
  return impl_->add(impl_->app.add_option(names, values, description)->allow_extra_args(false));
}

Option CommandLine::flag(const std::string& names, bool& value, const std::string& description) {
  return impl_->add(impl_->app.add_flag(names, value, description));
}

Option CommandLine::flagWithValue(const std::string& name, std::string& value, const std::string& bare,
                                  const std::string& description) {
  // CLI11 reads the braces as the value of the bare flag: "--wait{forever}" stores "forever" for
  // --wait and "5" for --wait=5.
  return impl_->add(impl_->app.add_flag(name + "{" + bare + "}", value, description));
}

// impl_ is declared first in the class and so initialized first, while name is still intact; only
// then is name moved into name_. The body uses usage_ because usage has been moved from by then.
CommandLine::CommandLine(std::string name, std::string usage, std::string about, std::string footer)
    : impl_(std::make_unique<Impl>(name)), name_(std::move(name)), usage_(withNewline(std::move(usage))) {
  CLI::App& app = impl_->app;
  app.formatter(std::make_shared<HelpFormatter>(usage_, withNewline(std::move(about))));
  app.footer(std::move(footer));
  app.set_help_flag("-h,--help", "print this help and exit");
  app.allow_extras();  // reported by parse() in the commands' own words
  app.add_flag("-q,--quiet", output.quiet, "print errors only: no progress, no result notes");
  app.add_flag("-v,--verbose", output.verbose, "also print what is done step by step");
  app.add_flag("--json", output.json, "print JSON lines on the output instead of text (progress, messages, result)");
}

std::string CommandLine::help() const { return impl_->app.help(); }

void CommandLine::check(std::function<std::optional<std::string>()> check) {
  impl_->checks.push_back(std::move(check));
}

std::optional<int> CommandLine::parse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // CLI11 takes the words last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  CLI::App& app = impl_->app;
  // CallForHelp is itself a ParseError, so it has to be caught first; otherwise -h would end as a
  // refused command line.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << help();
    return 0;
  } catch (const CLI::ParseError& e) {
    return refuse(e.what(), err);
  }
  // The first leftover word ends the parse, since both branches return. A lone "-" counts as an
  // argument, not as an option.
  for (const std::string& extra : app.remaining()) {
    if (extra.size() > 1 && extra[0] == '-') return refuse("unknown option \"" + extra + "\"", err);
    return refuse("unexpected argument \"" + extra + "\"", err);
  }
  if (output.quiet && output.verbose) return refuse("give -q or -v, not both", err);
  // Runs once the bound variables hold their values, and stops at the first complaint.
  for (const auto& check : impl_->checks)
    if (auto problem = check()) return refuse(*problem, err);
  if (output.json) Report::get().enableJson();
  return std::nullopt;
}

// Only prints and answers the status; the caller has to return it to end the command.
int CommandLine::refuse(const std::string& problem, std::ostream& err) const {
  err << name_ << ": " << problem << "\n" << usage_;
  return 2;
}

void addSessionOptions(CommandLine& line, SessionOptions* options) {
  line.flag("-y,--yes", options->yes,
            "answer the prompts with OK / Yes (else they are declined and the command fails); never the "
            "firmware-update prompt: only tolvar firmware --update replaces the adapter's firmware");
  line.flag("--sim", options->sim,
            "run against a private simulated adapter (brisa-sim beside tolvar) started for this run; "
            "without it the adapter is the real one, or the simulator named by BRISA_SIM_SOCKET");
  line.repeatable("--sim-arg", options->simArgs,
                  "pass ARG to that simulator, repeatable, e.g. --sim-arg=--fault --sim-arg=35:status:5 (see "
                  "brisa-sim --help)")
      .text("ARG");
  line.repeatable("--probe", options->probes,
                  "the adapter to use when several are connected: its serial number, its node (/dev/hidrawN "
                  "or hidrawN) or its simulator's socket, as tolvar list shows them (the same as "
                  "BRISA_ADAPTER); the beginning of a serial number that only one adapter's begins with, in "
                  "any letter case, will do")
      .text("SERIAL|NODE");
  // The text must outlive this function, because parse() writes to it and the check reads it
  // later. The copy of the pointer in the check keeps it alive as long as the CommandLine.
  auto wait = std::make_shared<std::string>();
  line.flagWithValue("--wait", *wait, "forever",
                     "when the adapter is not connected or another program is using it, wait for it (at most "
                     "SECONDS, --wait=SECONDS) instead of ending with status 3 at once")
      .text("[=SECONDS]");
  line.check([options, wait]() -> std::optional<std::string> {
    if (*wait == "forever") {
      options->waitSeconds = std::numeric_limits<double>::infinity();
    } else if (!wait->empty()) {
      char* end = nullptr;
      const double seconds = std::strtod(wait->c_str(), &end);
      // A character left after the number refuses "5s". The range is written as a negated test so
      // that "nan", for which every comparison is false, is refused too; "inf" fails the upper
      // bound.
      if (*end != '\0' || !(seconds >= 0 && seconds <= 86400))
        return "--wait takes seconds, 0 to 86400: --wait=SECONDS, not \"" + *wait + "\"";
      options->waitSeconds = seconds;
    }
    // Copies a single --probe to the field for one adapter; the check in addLineOptions clears it
    // again when the command runs as a line.
    if (options->probes.size() == 1) options->probe = options->probes.front();
    if (options->probes.size() > 1 && !options->line()) return "--probe names one adapter here, not several";
    return std::nullopt;
  });
}

void addLineOptions(CommandLine& line, SessionOptions* options) {
  line.flag("--all", options->all,
            "run on every adapter that is connected and usable, all at once: each adapter is a position "
            "named by its serial number; --probe given several times names the positions instead");
  line.flag("--repeat", options->repeat,
            "keep the line going: after a round each position waits until its target is taken out and a "
            "new one answers, then runs again, counting; Ctrl-C ends it after the running rounds");
  line.option("--log", options->log,
              "append each position's result of each round to FILE, one JSON line each (the file is never "
              "truncated)")
      .text("FILE");
  line.flag("--dry-run", options->dryRun,
            "check the file, the part, the options and the adapter selection, say what would be done, and "
            "stop there: no adapter is opened");
  // Must be added after the check of addSessionOptions: that one sets probe from a single --probe,
  // and run the other way round it would undo the clearing at the end of this one.
  line.check([options]() -> std::optional<std::string> {
    if (options->all && !options->probes.empty()) return "give --all or --probe, not both";
    // line() is also true for --log or --repeat alone, so either of them with --sim is refused
    // here.
    if (options->line() && options->sim)
      return "a line runs on the adapters there, not on --sim (start brisa-sim --count N and set "
             "BRISA_SIM_SOCKET)";
    // Several positions take their serial numbers from --probe; one
    // --probe alone is a line of one.
    if (options->line()) options->probe.clear();
    return std::nullopt;
  });
}

void addPartOption(CommandLine& line, std::string* part) {
  line.option("-p,--part", *part,
              "the part, matched as on the programmer's command line (the beginning of its name, any "
              "letter case); see tolvar parts")
      .text("NAME");
}

std::optional<std::string> parseTopLevel(int argc, char** argv, TopLevelWords* words) {
  CLI::App top("", "tolvar");
  // Stops at the first word that is not an option and leaves the rest unparsed: "tolvar list
  // --help" keeps help false and rest becomes {"list", "--help"}, for the command itself to read.
  top.prefix_command();
  // Removes CLI11's built-in help flag, which would throw and would clash with the names added
  // next; --help then just sets a bool.
  top.set_help_flag();
  top.add_flag("-h,--help", words->help);
  top.add_flag("--version", words->version);
  try {
    // This form takes the words in their normal order and skips argv[0], unlike the vector form
    // used in CommandLine::parse.
    top.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return std::string(e.what());
  }
  words->rest = top.remaining();
  return std::nullopt;
}

}  // namespace tolvar::cli
