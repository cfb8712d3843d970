// brisa-sim's command line.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>

#include "sim/sim_server.h"

namespace brisa::sim {

// Serves two places: main prints it alone after a command line error, and usageText starts the
// full help with it.
const char* const kUsageLine = "Usage: brisa-sim --socket PATH | --listen ENDPOINT [options]\n";

// Written by hand because the parser's own help is switched off in parseCommandLine. An option
// added there, or a default changed in Config, has to be changed here as well or the help goes
// stale.
std::string usageText() {
  return std::string(kUsageLine) +
         "\n"
         "Simulates a Brisa adapter (vendor 0xF5A1) with a target MCU behind it on\n"
         "the Unix socket PATH or the TCP endpoint ENDPOINT. Programs reach it when\n"
         "BRISA_SIM_SOCKET names it as the greeting's last word does.\n"
         "\n"
         "Options:\n"
         "  --socket PATH        the Unix socket to listen on\n"
         "  --listen ENDPOINT    tcp:HOST:PORT (port 0: the system picks one, and the\n"
         "                       greeting names it, e.g. tcp:127.0.0.1:41873), or a\n"
         "                       Unix socket's path; one of --socket and --listen is\n"
         "                       required\n"
         "  --firmware MAJ.MIN   the adapter's firmware version, hexadecimal bytes\n"
         "                       (default: that of the driver library's image, 2.07)\n"
         "  --identity PID       start as 0x0325 (AP mode, default), 0x0331, 0x0FFF,\n"
         "                       0x030B or 0x0332 (ISP mode)\n"
         "  --part-index N       the part index of the target MCU (default 43, ZR32K1A)\n"
         "  --voltage MV         the target's supply voltage in millivolts (default 3300)\n"
         "  --no-offline         capability byte 0: no off-line job store\n"
         "  --rejoin-ms MS       time off the bus at a mode change (default 50)\n"
         "  --serial S           the adapter's USB serial number (default: none), the\n"
         "                       same in every mode; tolvar list shows it, --probe S\n"
         "                       selects it\n"
         "  --count N            a line of N adapters (1 to 64), serial numbers SIM0001,\n"
         "                       SIM0002, ... (with --serial S: S0001, S0002, ...), each on\n"
         "                       its own socket PATH-1, PATH-2, ...; faults apply to\n"
         "                       each of them. Programs reach them all with\n"
         "                       BRISA_SIM_SOCKET=PATH-1:PATH-2:...\n"
         "  --target-change SECONDS\n"
         "                       every SECONDS the target is taken out of each\n"
         "                       adapter and a new, blank one is put in (it stays out\n"
         "                       for half the time, at most one second), as on a\n"
         "                       production line; tolvar program --repeat follows it\n"
         "  --report-ids         the adapter numbers its reports (feature 1, input 2,\n"
         "                       output 3) on the USB wire, for the hidraw tests\n"
         "  --fault COMMAND:KIND[:VALUE]\n"
         "                       inject a fault, repeatable. COMMAND is an adapter\n"
         "                       command number (2 firmware query, 4, 8, 9, 13, 25, 26,\n"
         "                       27, 28, 30, 33, 35, 37) or a loader report: start,\n"
         "                       data, verify, reset, reset-b, reset-c, enter-b.\n"
         "                       KIND: silent        no status report (no answer)\n"
         "                             token         status report with a wrong token echo\n"
         "                             status:CODE   status report with this code\n"
         "                                           (verify: this sum in the answer;\n"
         "                                           30, 33: this value as the first byte read)\n"
         "                             refuse[:N]    refuse the report (the first N times)\n"
         "                             drop[:BYTES]  leave the bus after BYTES block bytes\n"
         "                             slow:MS       status report MS milliseconds late\n"
         "                             flip:OFFSET   30, 33: the byte at OFFSET of the read\n"
         "                                           comes back inverted\n"
         "                       e.g. --fault 35:status:5  --fault 25:drop:1024\n"
         "  -h, --help           this text\n"
         "  --version            the version, then exit\n";
}

namespace {

// Reads a whole string as one number up to max and leaves *out alone on failure. Base 0 lets the
// prefix choose the base: "0x10" is 16, "010" is octal 8 and "08" fails at the 8. Text left over
// after the digits fails, and so does the empty string, which strtoul would otherwise turn into 0.
// A value too big for strtoul comes back as its largest value and fails the max test of the
// callers here.
bool number(const std::string& s, uint32_t max, uint32_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 0);
  if (*end != '\0' || v > max) return false;
  *out = uint32_t(v);
  return true;
}

}  // namespace

// Some options are bound straight to *out and the others to local strings, which are checked one
// by one after the parse. A false return can therefore leave *out partly filled, so use it only
// after true. The first problem found ends the work, and its text goes to *error if the caller
// gave one.
bool parseCommandLine(const std::vector<std::string>& args, CommandLine* out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  CLI::App app("", "brisa-sim");
  // Called without a name, this removes the library's built-in help flag, which would end the
  // parse by an exception. -h then becomes an ordinary flag that the caller acts on.
  app.set_help_flag();
  // Unknown arguments are collected instead of thrown, so that the loop over remaining() can
  // report them in this program's own words.
  app.allow_extras();
  std::string firmware, identity, partIndex, voltage, rejoin, count, targetChange;
  std::vector<std::string> faults;
  bool noOffline = false;
  app.add_flag("-h,--help", out->help);
  app.add_flag("--version", out->version);
  std::string listen;
  app.add_option("--socket", out->socketPath);
  app.add_option("--listen", listen);
  app.add_option("--firmware", firmware);
  app.add_option("--identity", identity);
  app.add_option("--part-index", partIndex);
  app.add_option("--voltage", voltage);
  app.add_option("--rejoin-ms", rejoin);
  // An option bound to a vector would take all the plain arguments that follow it. With this each
  // --fault takes one value, and several faults need the option repeated.
  app.add_option("--fault", faults)->allow_extra_args(false);
  app.add_flag("--no-offline", noOffline);
  app.add_option("--serial", out->config.serial);
  app.add_flag("--report-ids", out->config.numberedReports);
  app.add_option("--count", count);
  app.add_option("--target-change", targetChange);
  try {
    // This overload of parse takes its arguments last first, hence the reversed copy.
    app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
  } catch (const CLI::ParseError& e) {
    return fail(e.what());
  }
  for (const std::string& extra : app.remaining())
    return fail((extra.starts_with("-") ? "unknown option \"" : "unexpected argument \"") + extra + "\"");
  if (noOffline) out->config.offline = false;
  uint32_t n = 0;
  // The count tells an option that was given from one left out, so an absent option keeps the
  // default in Config, while one given with an empty value reaches its check and fails there.
  if (app.count("--firmware")) {
    const size_t dot = firmware.find('.');
    uint32_t major = 0, minor = 0;
    // Both halves are read as hexadecimal by putting 0x in front: "2.07" gives 2 and 7, and "2.10"
    // gives minor 16, not 10. A missing half, as in "2.", leaves a bare "0x", which fails because
    // strtoul stops at the x.
    if (dot == std::string::npos || !number("0x" + firmware.substr(0, dot), 255, &major) ||
        !number("0x" + firmware.substr(dot + 1), 255, &minor))
      return fail("--firmware needs MAJOR.MINOR in hexadecimal, e.g. 2.07");
    out->config.firmwareMajor = uint8_t(major);
    out->config.firmwareMinor = uint8_t(minor);
  }
  if (app.count("--identity")) {
    // The base is free, so 805 is taken as 0x0325, but the value has to be one of the five product
    // ids.
    if (!number(identity, 0xFFFF, &n) ||
        (n != kPidAp && n != kPidAltAp && n != kPidBlank && n != kPidIsp && n != kPidIspAlt))
      return fail("--identity needs 0x0325, 0x0331, 0x0FFF, 0x030B or 0x0332");
    out->config.identity = uint16_t(n);
  }
  if (app.count("--part-index")) {
    if (!number(partIndex, 0xFFFF, &n)) return fail("--part-index needs a number");
    out->config.partIndex = uint16_t(n);
  }
  if (app.count("--voltage")) {
    if (!number(voltage, 0xFFFF, &n)) return fail("--voltage needs millivolts");
    out->config.voltageMv = uint16_t(n);
  }
  if (app.count("--rejoin-ms")) {
    if (!number(rejoin, 600000, &n)) return fail("--rejoin-ms needs milliseconds");
    out->config.rejoinMs = n;
  }
  if (out->config.serial.size() > 126) return fail("--serial takes at most 126 characters");
  if (app.count("--count")) {
    if (!number(count, 64, &n) || n == 0) return fail("--count needs a number of adapters, 1 to 64");
    out->count = n;
  }
  if (app.count("--target-change")) {
    char* end = nullptr;
    const double seconds = std::strtod(targetChange.c_str(), &end);
    // Written as a negated range so that "nan", which strtod accepts, is refused too: its
    // comparisons are false.
    if (targetChange.empty() || *end != '\0' || !(seconds >= 0.01 && seconds <= 86400))
      return fail("--target-change needs seconds, 0.01 to 86400");
    out->targetChangeMs = uint32_t(seconds * 1000);
    // The time away is part of the period, not added to it: 3 seconds give 3000 ms with 1000 away,
    // 0.5 seconds give 500 with 250 away. TargetChanger subtracts it from the period in unsigned
    // numbers, so it must never be the larger of the two.
    out->targetAwayMs = std::min<uint32_t>(out->targetChangeMs / 2, 1000);
  }
  // Faults keep the order of the command line, and repeated ones are kept as well.
  for (const std::string& text : faults) {
    std::string why;
    auto f = parseFault(text, &why);
    if (!f) return fail(why);
    out->config.faults.push_back(*f);
  }
  if (app.count("--socket") && app.count("--listen")) return fail("--socket and --listen exclude each other");
  if (app.count("--listen")) {
    tolvar::net::Endpoint endpoint;
    std::string why;
    // Parsed here only to report a bad endpoint as a usage error. The result is dropped and the
    // text is passed on, because SimServer::start parses it again.
    if (!tolvar::net::parseEndpoint(listen, &endpoint, &why)) return fail("--listen: " + why);
    out->socketPath = listen;
  }
  // Help and version need no socket, but the checks above still apply to them: --help with a bad
  // --voltage is an error.
  if (!out->help && !out->version && out->socketPath.empty()) return fail("--socket PATH or --listen ENDPOINT is required");
  return true;
}

}  // namespace brisa::sim
