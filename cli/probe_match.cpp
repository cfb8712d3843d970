/*
 * Resolves a probe text to one adapter in two passes: an exact selection match ends the search at
 * once, and otherwise the text must begin exactly one serial number, ignoring letter case.
 */
#include "cli/probe_match.h"

#include <cctype>

namespace tolvar::cli {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::optional<AdapterEntry> matchProbe(const std::string& probe, const std::vector<AdapterEntry>& adapters,
                                       std::vector<std::string>* matches) {
  matches->clear();
  for (const AdapterEntry& a : adapters) {
    if (hidSelectionMatches(a.device, probe)) {
      matches->push_back(a.device.serialNumber.empty() ? a.device.location : a.device.serialNumber);
      return a;
    }
  }
  std::optional<AdapterEntry> found;
  const std::string wanted = lower(probe);
  for (const AdapterEntry& a : adapters) {
    if (a.device.serialNumber.empty() || lower(a.device.serialNumber).rfind(wanted, 0) != 0) continue;
    matches->push_back(a.device.serialNumber);
    found = a;
  }
  // With several matches found holds just the last one, so the count decides; the filled list
  // still goes back to the caller for the ambiguity text.
  if (matches->size() != 1) return std::nullopt;
  return found;
}

std::string ambiguousProbeText(const std::string& probe, const std::vector<std::string>& matches) {
  std::string text = "--probe \"" + probe + "\" is ambiguous: it begins the serial numbers";
  for (const std::string& m : matches) text += " " + m;
  return text;
}

}  // namespace tolvar::cli
