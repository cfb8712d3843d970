#include "cli/target_operation.h"

#include <unistd.h>

#include <algorithm>

#include "cli/adapter_outcome.h"
#include "cli/report.h"
#include "platform/clock.h"

namespace tolvar::cli {

TargetRunner::TargetRunner(std::ostream& out, std::ostream& err, const OutputOptions& output, bool yes,
                           std::string name)
    : name_(std::move(name)),
      err_(err),
      ui_(out, err, yes, output.quiet),
      view_(err, isatty(STDERR_FILENO) != 0, output.quiet),
      p_(ui_, readOnlySettings(), buffer_) {
  p_.view = &view_;
}

void TargetRunner::passed(const std::string& text) { p_.ui.show(text, p_.text(programmer::kTextUtPass), Icon::Information); }

int TargetRunner::run(const SessionOptions& options, const programmer::TargetSteps& steps,
                      std::span<const uint8_t> image) {
  AdapterSession session;
  if (int status = session.open(options, p_, p_.currentPart.partIndex, name_, err_); status != 0) return status;

  view_.driver = &session.driver;
  Clock& clock = systemClock();
  std::optional<FirmwareState> firmware;
  programmer::UpdateTargetServices services;
  services.driver = &session.driver;
  services.clock = &clock;
  services.checkFirmware = [&](int) {
    firmware = checkAdapterFirmware(p_, session.driver, clock, err_, kFirmwareDeclinedNote);
    return *firmware == FirmwareState::Matches;
  };
  services.stepProgress = [this](const char* step, uint32_t total, bool done) { view_.stepProgress(step, total, done); };
  const programmer::UpdateTargetResult result = programmer::runTargetSteps(p_, services, steps);
  view_.finish();
  using programmer::TargetStep;
  switch (result.step) {
    case TargetStep::Done:
      return kExitOk;
    case TargetStep::Connect:
      return kExitNoAdapter;
    case TargetStep::Compare: {
      const auto back = session.driver.readBack();
      reportMismatch(image, std::span<const uint8_t>(back.data(), std::min(back.size(), image.size())), name_, err_);
      return kExitVerifyMismatch;
    }
    case TargetStep::FirmwareCheck:
      if (firmware == FirmwareState::Mismatch) return kExitFirmwareMismatch;
      err_ << name_ << ": the adapter did not answer the firmware check\n";
      return kExitNoAdapter;
    case TargetStep::Busy:
    case TargetStep::Quit:
      return kExitFailed;
    default:
      // Where it stopped and what the adapter said, also where no box did.
      err_ << name_ << ": " << (steps.resultBox ? "Update Target stopped: " : "stopped: ")
           << adapterAnswerText(result.command, result.status, result.error) << "\n";
      return kExitTargetError;
  }
}

}  // namespace tolvar::cli
