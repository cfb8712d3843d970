/*
 * Collects what a command has to tell and, once JSON is switched on, emits it as one object per
 * line. The single Report gathers facts while the command runs, and finish adds them to the
 * closing result line. Switching to JSON replaces the buffers of std::cout and std::cerr, so
 * ordinary text turns into message events, while the events themselves go out through stdio and so
 * bypass the replaced buffers. The read-back comparison prints its finding and also leaves it
 * among the facts.
 */
#include "cli/report.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <streambuf>

namespace tolvar::cli {

namespace {

// Writes one line to the standard output at once, whatever std::cout's
// buffer holds.
void writeLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Turns each line of text written to it into a message event.
class MessageLines : public std::streambuf {
 public:
  explicit MessageLines(const char* level) : level_(level) {}

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    if (c == '\n') {
      flushLine();
    } else if (c != '\r') {
      line_.push_back(char(c));
    }
    return c;
  }
  // A flush in mid-line emits nothing, so a line written in pieces stays one event; finish sends
  // what is left without a newline.
  int sync() override { return 0; }

 public:
  void flushLine() {
    if (!line_.empty()) Report::get().message("", line_, level_);
    line_.clear();
  }

 private:
  const char* level_;
  std::string line_;
};

MessageLines outLines("information");
MessageLines errLines("error");

}  // namespace

Report::Report() : facts_(std::make_unique<nlohmann::ordered_json>(nlohmann::ordered_json::object())) {}
Report::~Report() = default;

Report& Report::get() {
  static Report report;
  return report;
}

void Report::fact(const std::string& key, const std::string& value) { (*facts_)[key] = value; }

void Report::fact(const std::string& key, uint64_t value) { (*facts_)[key] = value; }

void Report::fact(const std::string& key, const std::vector<std::pair<std::string, std::string>>& object) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  for (const auto& [name, value] : object) o[name] = value;
  (*facts_)[key] = std::move(o);
}

void Report::enableJson() {
  if (json_) return;
  json_ = true;
  // Text already buffered has to leave through the old buffers; after the swap a flush would reach
  // the message lines instead.
  std::cout.flush();
  std::cerr.flush();
  std::cout.rdbuf(&outLines);
  std::cerr.rdbuf(&errLines);
}

void Report::event(const nlohmann::ordered_json& e) {
  // Without the replace handler, dump throws on text that is not valid UTF-8. The indent of -1
  // keeps the object on one line.
  writeLine(e.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void Report::message(const std::string& caption, const std::string& text, const char* level) {
  nlohmann::ordered_json e{{"event", "message"}, {"level", level}, {"caption", caption}, {"text", text}};
  event(e);
}

void Report::progress(const std::string& step, uint64_t done, uint64_t total) {
  event({{"event", "progress"}, {"step", step}, {"done", done}, {"total", total}});
}

void Report::finish(int exitStatus) {
  if (!json_ || finished_ || document_) return;
  finished_ = true;
  outLines.flushLine();
  errLines.flushLine();
  nlohmann::ordered_json e{{"event", "result"}, {"ok", exitStatus == 0}, {"exit", exitStatus}};
  // Fact keys must differ from event, ok and exit, since an equal key would overwrite that field.
  for (auto it = facts_->begin(); it != facts_->end(); ++it) e[it.key()] = it.value();
  event(e);
}

bool reportMismatch(std::span<const uint8_t> expected, std::span<const uint8_t> read, const std::string& name,
                    std::ostream& err) {
  const size_t n = std::min(expected.size(), read.size());
  uint64_t differing = expected.size() - n;  // bytes never read back
  std::optional<size_t> first;
  for (size_t i = 0; i < n; ++i) {
    if (expected[i] == read[i]) continue;
    if (!first) first = i;
    ++differing;
  }
  if (!first && differing == 0) return false;
  // With no differing byte in the common part, the mismatch lies where the read data ends: 8
  // expected bytes against 6 equal ones give address 6 and 2 bytes not read. Bytes read beyond the
  // expected image are ignored.
  const size_t at = first.value_or(n);
  char line[160];
  if (at < n)
    std::snprintf(line, sizeof line, "the read-back differs at 0x%08zX: expected 0x%02X, read 0x%02X (%llu bytes differ)",
                  at, expected[at], read[at], static_cast<unsigned long long>(differing));
  else
    std::snprintf(line, sizeof line, "the read-back stops at 0x%08zX (%llu bytes not read)", at,
                  static_cast<unsigned long long>(differing));
  err << name << ": " << line << "\n";
  nlohmann::ordered_json m{{"address", at}, {"differing", differing}, {"expected", at < n ? int(expected[at]) : -1},
                   {"read", at < n ? int(read[at]) : -1}};
  (*Report::get().facts_)["mismatch"] = m;
  return true;
}

}  // namespace tolvar::cli
