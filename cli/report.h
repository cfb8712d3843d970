// What a tolvar command tells its caller: text on the terminal, or under
// --json one JSON object per line on the standard output (progress events,
// messages and one final result carrying the facts of the command). The
// events are described in docs/cli-json.md.
#pragma once
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tolvar::cli {

class Report {
 public:
  static Report& get();

  // Switches to JSON lines: whatever the command still writes as text to
  // std::cout or std::cerr becomes message events, line by line.
  void enableJson();
  bool json() const { return json_; }

  // One event line on the standard output (the full JSON header is needed
  // only where a document is built).
  void event(const nlohmann::ordered_json& e);
  // A message box or a note: caption (may be empty), text, and its level
  // ("error", "warning", "information").
  void message(const std::string& caption, const std::string& text, const char* level);
  void progress(const std::string& step, uint64_t done, uint64_t total);

  // The facts of the command, carried by the result event: a text, a
  // number, or an object of texts.
  void fact(const std::string& key, const std::string& value);
  void fact(const std::string& key, uint64_t value);
  void fact(const std::string& key, const std::vector<std::pair<std::string, std::string>>& object);
  // The command printed one JSON document instead of events: no result line.
  void documentPrinted() { document_ = true; }
  // The final result event, once; nothing without --json.
  void finish(int exitStatus);

 private:
  friend bool reportMismatch(std::span<const uint8_t>, std::span<const uint8_t>, const std::string&, std::ostream&);
  Report();
  ~Report();
  bool json_ = false;
  bool document_ = false;
  bool finished_ = false;
  std::unique_ptr<nlohmann::ordered_json> facts_;
};

// Compares the image with what the target read back. On a difference,
// prints "NAME: the read-back differs at 0xADDR: expected 0xEE, read 0xRR
// (N bytes differ)" and puts the first mismatch into the facts; false when
// they are equal.
bool reportMismatch(std::span<const uint8_t> expected, std::span<const uint8_t> read, const std::string& name,
                    std::ostream& err);

}  // namespace tolvar::cli
