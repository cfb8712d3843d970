// The simulated Brisa adapter with a target MCU behind it: a device model
// that answers the reports of docs/adapter-protocol.md. It does no I/O; the
// server carries its answers and bus changes to the clients.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/sim_config.h"

namespace brisa::sim {

// What a report caused besides its answer.
struct Effects {
  struct Input {
    std::vector<uint8_t> report;  // report id first
    uint32_t delayMs = 0;
  };
  std::vector<Input> inputs;
  bool leaveBus = false;
  uint16_t rejoinAs = 0;  // product id to come back with; 0 = stay away
};

struct TargetState {
  std::vector<uint8_t> flash;         // 64 KiB
  std::vector<uint8_t> optionBytes;   // as last written
  std::vector<uint8_t> offlineHeader;
  std::vector<uint8_t> offlineCode;
  bool linkOpen = false;
  // A target sits in the socket: without one, the link start (command 37)
  // answers that the target does not respond.
  bool present = true;
};

class Adapter {
 public:
  explicit Adapter(Config config);

  uint16_t productId() const { return productId_; }
  bool ispMode() const { return productId_ == kPidIsp || productId_ == kPidIspAlt; }
  uint16_t featureLength() const { return ispMode() ? kIspFeatureLength : kApFeatureLength; }
  uint16_t inputLength() const { return ispMode() ? kIspInputLength : kApInputLength; }
  uint16_t outputLength() const { return ispMode() ? kIspOutputLength : kApOutputLength; }
  uint8_t firmwareMajor() const { return major_; }
  uint8_t firmwareMinor() const { return minor_; }
  const TargetState& target() const { return target_; }
  // Every report it did not expect, in words.
  const std::vector<std::string>& complaints() const { return complaints_; }
  // Counts of reports by kind, for tests and the benchmark.
  uint64_t featureReports() const { return featureReports_; }
  // How many requests of an adapter command it took.
  uint64_t commandsTaken(uint8_t command) const { return commandsTaken_[command]; }

  // The target leaves its socket (a production line takes the programmed
  // part out), and a new, blank one is put in.
  void removeTarget();
  void insertTarget();

  // Called when the adapter comes back on the bus with a product id.
  void rejoined(uint16_t productId);
  // Called when the host that started a block, a read or an answer is gone:
  // the unfinished exchange is dropped, so the next host's first report is
  // taken as a request (a firmware download in progress stays).
  void hostGone();
  // Whether a host is in the middle of a block, a read or an answer.
  bool midExchange() const { return phase_ != Phase::Idle && phase_ != Phase::IspData; }
  // A report the transport could not hand over (wrong report id or length on
  // the wire): refused and named like any unexpected report.
  uint32_t unexpected(const std::string& what) { return complain(what); }

  // Each returns 0 (accepted) or a system error code (refused).
  uint32_t setFeature(const std::vector<uint8_t>& report, Effects& fx);
  uint32_t getFeature(uint8_t reportId, uint16_t length, std::vector<uint8_t>* out, Effects& fx);
  uint32_t writeOutput(const std::vector<uint8_t>& report, Effects& fx);

  // Where complaints go besides the list (stderr in the daemon).
  void setLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

 private:
  enum class Phase { Idle, BlockData, ReadData, InfoAnswer, IspData, VerifyAnswer };

  const Fault* fault(const std::string& command, Fault::Kind kind) const;
  bool refuse(const std::string& command);  // consumes one refusal
  uint32_t complain(const std::string& what);
  void status(Effects& fx, const std::string& command, uint8_t token, uint8_t cmd, uint16_t code);
  uint16_t voltageCode() const;

  uint32_t apCommand(const std::vector<uint8_t>& r, bool fallbackForm, Effects& fx);
  uint32_t blockData(const std::vector<uint8_t>& r, Effects& fx);
  void finishBlock(Effects& fx);
  uint32_t ispFeature(const std::vector<uint8_t>& r, Effects& fx);
  void resetToAp(Effects& fx);
  void leave(Effects& fx, uint16_t rejoinAs);

  Config config_;
  uint16_t productId_;
  uint8_t major_, minor_;
  TargetState target_;
  std::vector<std::string> complaints_;
  std::function<void(const std::string&)> log_;
  std::vector<uint32_t> refusalsLeft_;  // per fault, for refuse:N
  uint64_t featureReports_ = 0;
  uint64_t commandsTaken_[256] = {};

  Phase phase_ = Phase::Idle;
  // block transfer / read in progress
  uint8_t command_ = 0;
  uint8_t token_ = 0;
  uint32_t address_ = 0;
  uint32_t length_ = 0;
  uint16_t checksum_ = 0;
  std::vector<uint8_t> data_;
  uint32_t cursor_ = 0;
  // loader download
  uint32_t imageSize_ = 0;
  std::vector<uint8_t> image_;
  bool downloadStarted_ = false;
};

}  // namespace brisa::sim
