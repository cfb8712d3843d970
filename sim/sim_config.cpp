/*
 * Turns the text of one --fault option into a Fault. parseFault cuts the text at its first two
 * colons, then checks the command, the kind and the value in that order and reports the first that
 * fails. The command stays text, since loader reports have names and adapter commands have
 * numbers.
 */
#include "sim/sim_config.h"

#include <cstdlib>

namespace brisa::sim {

namespace {

bool parseNumber(const std::string& s, uint32_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 0);
  if (*end != '\0' || v > 0xFFFFFFFFul) return false;
  *out = uint32_t(v);
  return true;
}

// The digit test comes on top of parseNumber, which would also take hexadecimal: "35" is known,
// "0x23" is not.
bool knownCommand(const std::string& c) {
  static const char* names[] = {"start", "data", "verify", "reset", "reset-b", "reset-c", "enter-b"};
  for (const char* n : names)
    if (c == n) return true;
  uint32_t v = 0;
  return parseNumber(c, &v) && v <= 255 && c.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::optional<Fault> parseFault(const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Fault> {
    if (error) *error = "bad fault \"" + text + "\": " + why;
    return std::nullopt;
  };
  size_t a = text.find(':');
  if (a == std::string::npos) return fail("expected COMMAND:KIND[:VALUE]");
  size_t b = text.find(':', a + 1);
  Fault f;
  f.command = text.substr(0, a);
  // For "35:status:5" the colons are at 2 and 9, so the kind is the 6 characters from 3.
  std::string kind = text.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
  if (!knownCommand(f.command)) return fail("unknown command \"" + f.command + "\"");
  static const std::pair<const char*, Fault::Kind> kinds[] = {
      {"silent", Fault::Kind::Silent}, {"token", Fault::Kind::Token}, {"status", Fault::Kind::Status},
      {"refuse", Fault::Kind::Refuse}, {"drop", Fault::Kind::Drop},   {"slow", Fault::Kind::Slow},
      {"flip", Fault::Kind::Flip}};
  bool found = false;
  for (auto& [name, k] : kinds) {
    if (kind == name) {
      f.kind = k;
      found = true;
    }
  }
  if (!found) return fail("unknown kind \"" + kind + "\"");
  // A second colon with nothing after it is an error, not a missing value.
  if (b != std::string::npos) {
    if (!parseNumber(text.substr(b + 1), &f.value)) return fail("value is not a number");
    f.hasValue = true;
  }
  if ((f.kind == Fault::Kind::Status || f.kind == Fault::Kind::Slow || f.kind == Fault::Kind::Flip) && !f.hasValue)
    return fail("this kind needs a value");
  return f;
}

}  // namespace brisa::sim
