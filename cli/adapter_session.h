// What the adapter commands of tolvar (program, firmware) share: the options
// that choose the adapter (a real one, the simulator named by
// BRISA_SIM_SOCKET, or a private simulator started for the run), the driver
// library loaded and bound as the programmer does, and a progress bar on the
// terminal.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/adapter_list.h"
#include "cli/command.h"
#include "cli/console_ui.h"
#include "cli/options.h"
#include "platform/clock.h"
#include "platform/helper_process.h"
#include "platform/module.h"
#include "platform/ui.h"
#include "programmer/link/adapter_driver.h"
#include "programmer/link/adapter_session.h"
#include "programmer/shell/programmer.h"

namespace tolvar::cli {

// Exit statuses of the adapter commands, beside those of command.h.
enum AdapterExitStatus : int {
  kExitNoAdapter = 3,       // "Brisa is not exist !"
  kExitTargetError = 4,     // the target or the adapter reported an error
  kExitVerifyMismatch = 5,  // the read-back differs ("Checksum failed !")
  kExitFirmwareMismatch = 6,  // the adapter's firmware is not the driver library's
};

// The exit statuses as the commands' --help lists them.
extern const char* const kAdapterExitHelp;
// The window side of the programmer on a terminal: the progress of pane
// 1046 named by its step ("program 32768/65536"), redrawn in place on a
// terminal, one line per step otherwise, progress events under --json; and
// the area dialog answered with a fixed choice.
class ConsoleView : public programmer::ProgrammerView {
 public:
  ConsoleView(std::ostream& err, bool terminal, bool quiet = false) : err_(err), terminal_(terminal), quiet_(quiet) {}
  programmer::AreaChoice area;
  std::optional<programmer::AreaChoice> askArea(uint32_t) override { return area; }
  // The adapter whose block transfer names the step and its size.
  const programmer::AdapterDriver* driver = nullptr;
  // The step and size of progress that comes without an adapter block.
  void setStep(std::string step, uint64_t total) {
    step_ = std::move(step);
    total_ = total;
  }
  void drawProgress(int percent) override;
  // A step without block progress of its own ("erase", "verify", "read")
  // starts or ends; total is its size in bytes.
  void stepProgress(const std::string& step, uint64_t total, bool done);
  // Ends a step still on the line.
  void finish();

 private:
  std::ostream& err_;
  bool terminal_;
  bool quiet_;
  int last_ = -1;
  bool open_ = false;
  std::string step_ = "program";
  uint64_t total_ = 100;
};

// brisa-sim started beside the executable on a private socket, stopped when
// this goes away.
class PrivateSimulator {
 public:
  ~PrivateSimulator();
  // Starts it with the arguments and waits until its adapter is on the bus.
  // None and *why set when it does not come up; *badArgs when it refused
  // the arguments.
  static std::unique_ptr<PrivateSimulator> start(const std::vector<std::string>& args, std::string* why,
                                                 bool* badArgs);
  const std::string& socket() const { return socket_; }

 private:
  std::unique_ptr<HelperProcess> process_;
  std::string socket_;  // as BRISA_SIM_SOCKET names it
  std::string file_;    // a Unix socket's file, removed at the end
};

// The adapter as the commands reach it: the private simulator when asked
// for, and a session of the one factory (programmer/link/adapter_session.h)
// on the adapter that --probe, the private simulator or BRISA_ADAPTER
// chooses, with the driver library located, version-checked and loaded as at
// the programmer's start-up.
class AdapterSession {
 public:
  // 0 or an exit status, with the reason printed on err. partIndex is the
  // target a private simulator carries (before any --sim-arg). Several
  // adapters without a selection are listed and refused (kExitBadInput). The
  // session holds the adapter's lock to its end; an adapter that another
  // program holds is refused as busy (kExitNoAdapter).
  int open(const SessionOptions& options, programmer::Programmer& programmer, uint16_t partIndex,
           const std::string& name, std::ostream& err);

  programmer::AdapterDriver driver;
  Module* library = nullptr;

  ~AdapterSession();

 private:
  std::unique_ptr<PrivateSimulator> sim_;
  std::unique_ptr<programmer::AdapterSession> core_;
};

// The adapter selection of the commands that open the adapter without the
// driver library (tolvar setup firmware-update): probe (else BRISA_ADAPTER)
// chooses among the adapters there; several without a choice are listed and
// refused (kExitBadInput), a choice that matches none is kExitNoAdapter. 0
// otherwise, with the adapters that remain in *found (none: the command says
// that no adapter is there).
int selectAdapter(const std::string& probe, const std::string& name, std::ostream& err,
                  std::vector<AdapterEntry>* found);

// The firmware check in mode 0 (the adapter open) over the session's driver.
// A mismatch prints the firmware prompt's warning as it stands, followed by
// how the command answers it (answerNote); nothing when answerNote is "".
enum class FirmwareState { Matches, Mismatch, CheckFailed };
FirmwareState checkAdapterFirmware(programmer::Programmer& programmer, programmer::AdapterDriver& driver, Clock& clock,
                                   std::ostream& err, const std::string& answerNote);
// The answer note of the commands that do not update.
extern const char* const kFirmwareDeclinedNote;

// Finds the part in the part tables by the programmer's command-line
// matching rule (the beginning of its name, any letter case, series by
// series) and chooses it as the command line does. False when none matches.
bool selectPartByName(programmer::Programmer& programmer, const std::string& name);

// A settings store that is read but never written by the commands.
Settings& readOnlySettings();

}  // namespace tolvar::cli
