// The HID layer's pure parts: report lengths from report descriptors, the
// interface path form and its prefix test, and the open-failure text.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/adapter_lock.h"
#include "platform/errors.h"
#include "platform/hid_backend.h"
#include "platform/hid_report_descriptor.h"
#include "platform/hid_udev_events.h"

namespace tolvar {
namespace {

using Bytes = std::vector<uint8_t>;

// Items of our own descriptors.
Bytes reportSize(uint8_t bits) { return {0x75, bits}; }
// The low two bits of an item's first byte give its data size, so a count above 255 takes the 0x96
// form with the low byte first: 300 becomes 96 2C 01.
Bytes reportCount(uint16_t n) { return n < 256 ? Bytes{0x95, uint8_t(n)} : Bytes{0x96, uint8_t(n), uint8_t(n >> 8)}; }
Bytes reportId(uint8_t id) { return {0x85, id}; }
// Main items turn the current size and count into report fields. They do not reset either one,
// which lets the cases below set the size once and change only the count.
const Bytes kInput = {0x81, 0x02}, kOutput = {0x91, 0x02}, kFeature = {0xB1, 0x02};
const Bytes kVendorPage = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01}, kEnd = {0xC0};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(HidReportDescriptor, LengthsIncludeTheReportIdByte) {
  struct Case {
    const char* name;
    Bytes descriptor;
    // Input, output and feature lengths come first, then whether report ids are used, then the id
    // of the longest report of each kind.
    HidReportLengths expected;
  };
  // A kind without fields stays 0, while any other gets one byte on top of its data. With report
  // ids, inputs of 10 and 40 bytes give 41 from id 2, and features of 300 and 7 give 301 from id
  // 1. In the push case the feature has 16 x 10 bits, 20 bytes plus one; after the pop, 8 x 4 bits
  // give the output 5.
  const std::vector<Case> cases = {
      {"adapter: no report ids, 64/64/128 bytes",
       cat({kVendorPage, reportSize(8), reportCount(64), kInput, reportCount(64), kOutput, reportCount(128), kFeature,
            kEnd}),
       {65, 65, 129, false}},
      {"report ids: the longest report of each kind counts",
       cat({kVendorPage, reportSize(8), reportId(1), reportCount(10), kInput, reportCount(300), kFeature, reportId(2),
            reportCount(40), kInput, reportId(3), reportCount(7), kFeature, kEnd}),
       {41, 0, 301, true, 2, 0, 1}},
      {"bits of several fields add up and round up to bytes",
       cat({kVendorPage, reportSize(1), reportCount(3), kInput, reportSize(5), reportCount(1), kInput, reportSize(4),
            reportCount(3), kInput, kEnd}),
       {4, 0, 0}},  // 3 + 5 + 12 = 20 bits: 3 bytes
      {"push and pop restore size and count",
       cat({kVendorPage, reportSize(8), reportCount(4), {0xA4}, reportSize(16), reportCount(10), kFeature, {0xB4},
            kOutput, kEnd}),
       {0, 5, 21}},
      {"long items and local items are skipped",
       cat({{0xFE, 0x03, 0x10, 0xAA, 0xBB, 0xCC}, {0x09, 0x30}, reportSize(8), reportCount(2), kInput}),
       {3, 0, 0}},
      {"truncated item ends the parse",
       cat({reportSize(8), reportCount(4), kInput, {0x96, 0x10}}),
       {5, 0, 0}},
      {"empty", {}, {0, 0, 0}},
      {"pop without push is ignored", cat({{0xB4}, reportSize(8), reportCount(1), kOutput}), {0, 2, 0}},
  };
  for (auto& c : cases) EXPECT_EQ(parseHidReportLengths(c.descriptor), c.expected) << c.name;
}

TEST(HidPaths, InterfacePathFormAndCaseInsensitivePrefix) {
  std::string p = hidInterfacePath(0xF5A1, 0x0FFF, "hidraw3");
  EXPECT_EQ(p, "\\\\?\\HID#Vid_f5a1&Pid_0fff#hidraw3#{4d1e55b2-f16f-11cf-88cb-001111000030}");
  // The path carries 0fff in lower case and the prefix 0FFF, so this passes only if case is
  // ignored.
  EXPECT_TRUE(startsWithNoCase(p, "\\\\?\\HID#Vid_f5a1&Pid_0FFF#"));
  EXPECT_EQ(std::string("\\\\?\\HID#Vid_f5a1&Pid_0FFF#").size(), 26u);
  EXPECT_FALSE(startsWithNoCase(p, "\\\\?\\HID#Vid_f5a1&Pid_0325#"));
  // Here the text is shorter than the prefix; that has to be a plain mismatch, with no read past
  // its end.
  EXPECT_FALSE(startsWithNoCase("\\\\?\\HID", "\\\\?\\HID#Vid_f5a1&Pid_0325#"));
}

TEST(HidPaths, OpenFailureNamesWhereTheAdapterIs) {
  HidDeviceInfo node;
  node.path = hidInterfacePath(0xF5A1, 0x0325, "hidraw7");
  node.location = "/dev/null";  // a node whose owner and mode can be read
  std::string text = hidOpenErrorText(node, kErrorAccessDenied);
  EXPECT_NE(text.find("/dev/null (crw-rw-rw- root:root)"), std::string::npos) << text;
  // Both fixes: the udev rule for the logged-in user, the group for accounts without a seat.
  for (const char* fix : {"udev rule 70-brisa-adapter.rules", "gives /dev/null to the desktop login",
                          "sudo usermod -aG plugdev ", "Troubleshooting"})
    EXPECT_NE(text.find(fix), std::string::npos) << fix << "\n" << text;
  EXPECT_NE(hidOpenErrorText(node, kErrorBusy).find("/dev/null (crw-rw-rw- root:root) is busy"), std::string::npos);

  HidDeviceInfo sim;
  sim.path = hidInterfacePath(0xF5A1, 0x0325, "sim0");
  sim.location = "/run/user/0/brisa.sock";
  text = hidOpenErrorText(sim, kErrorAccessDenied);
  EXPECT_NE(text.find("/run/user/0/brisa.sock"), std::string::npos) << text;
  // A udev rule cannot help with a socket, so the text names the path without that advice.
  EXPECT_EQ(text.find("rules"), std::string::npos) << text;
}

TEST(HidSelection, BySerialLocationOrNodeName) {
  HidDeviceInfo d;
  d.serialNumber = "A1";
  d.location = "/dev/hidraw3";
  // An empty selection accepts the device. Otherwise the serial number, the full location or the
  // node's last path part must match exactly: "hidraw" and "3" are refused below, and so is "a1",
  // because case counts.
  for (const char* yes : {"", "A1", "/dev/hidraw3", "hidraw3"}) EXPECT_TRUE(hidSelectionMatches(d, yes)) << yes;
  for (const char* no : {"a1", "hidraw", "/dev/hidraw", "3", "B2"}) EXPECT_FALSE(hidSelectionMatches(d, no)) << no;
  HidDeviceInfo sim;
  sim.location = "/run/x/sim.sock";
  EXPECT_TRUE(hidSelectionMatches(sim, "/run/x/sim.sock"));
  // The short form is not extended to a socket, which has to be given by its full path.
  EXPECT_FALSE(hidSelectionMatches(sim, "sim.sock"));
}

// Recorded udev property sets, each with the event it must give.
TEST(UdevEvents, AdapterIdentitiesArriveAndLeaveForeignDevicesAreIgnored) {
  std::ifstream in(std::string(TOLVAR_FIXTURES) + "/hid/udev_events.txt");
  ASSERT_TRUE(in);
  std::vector<std::pair<std::string, UdevProperties>> records;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Only the first equals sign splits the line, so a value may contain more of them.
    size_t eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    // An EXPECT line opens a record and the properties after it belong to that record, so the file
    // must begin with one: back() needs an element.
    if (line.rfind("EXPECT=", 0) == 0) records.push_back({line.substr(eq + 1), {}});
    else records.back().second[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // Guards against a fixture that was cut short, which would otherwise pass with fewer checks.
  ASSERT_EQ(records.size(), 16u);
  int arrivals = 0, removals = 0;
  for (const auto& [expect, properties] : records) {
    std::optional<DeviceEvent> e = udevAdapterEvent(properties);
    std::string got = "none";
    if (e) {
      char text[80];
      // Builds the form used in the fixture: kind, four-digit product id and instance, joined by
      // colons. A record that gives no event is compared as "none".
      std::snprintf(text, sizeof text, "%s:%04x:%s", e->kind == DeviceEvent::Kind::Arrival ? "arrival" : "removal",
                    e->productId, hidPathInstance(e->path).c_str());
      got = text;
      EXPECT_EQ(e->vendorId, 0xF5A1);
      EXPECT_EQ(e->path, hidInterfacePath(0xF5A1, e->productId, hidPathInstance(e->path)));
      (e->kind == DeviceEvent::Kind::Arrival ? arrivals : removals)++;
    }
    EXPECT_EQ(got, expect) << properties.at("DEVPATH");
  }
  // With five removals this leaves six of the 16 records that must give no event.
  EXPECT_EQ(arrivals, 5);
  EXPECT_EQ(removals, 5);
}

TEST(AdapterLock, OneLockPerAdapterForTheWholeMachine) {
  // The process id keeps test runs that overlap on one machine out of each other's directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tolvar-adapter-lock-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "elsewhere");
  std::ofstream(dir / "sim.sock").put('x');  // stands for a simulator's socket
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  HidDeviceInfo one, other;
  one.serialNumber = "A1";
  one.location = (dir / "sim.sock").string();
  other.location = "/dev/hidraw-none-4";

  uint32_t error = 1;
  auto held = AdapterLock::acquire(one, &error);
  ASSERT_TRUE(held) << error;
  // The rest of this process shares it (the driver library inside the program).
  EXPECT_TRUE(AdapterLock::acquire(one, &error));

  // Another process, run by another user or with another environment.
  auto inChild = [&](const HidDeviceInfo& d) {
    // The child starts with a copy of the parent's memory, the held lock included, and must still
    // count as another process. Its changed directories show that the lock is found without
    // relying on the environment.
    pid_t pid = fork();
    if (pid == 0) {
      setenv("XDG_RUNTIME_DIR", (dir / "elsewhere").c_str(), 1);
      setenv("TMPDIR", (dir / "elsewhere").c_str(), 1);
      uint32_t e = 0;
      auto lock = AdapterLock::acquire(d, &e);
      // _exit skips destructors and exit handlers, so the child does not run cleanup that belongs
      // to the parent. Status 0 means the lock was obtained, 3 that it was busy and 1 any other
      // failure.
      _exit(lock ? 0 : e == kErrorBusy ? 3 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WEXITSTATUS(status);
  };
  // The second handle taken above was a temporary and is already gone; dropping it must not have
  // released the lock that held still owns.
  EXPECT_EQ(inChild(one), 3);
  HidDeviceInfo sameSocketOtherSpelling = one;
  // The detour through "elsewhere/.." reaches the same socket, so comparing the location as plain
  // text would wrongly see two adapters.
  sameSocketOtherSpelling.location = (dir / "elsewhere" / ".." / "sim.sock").string();
  EXPECT_EQ(inChild(sameSocketOtherSpelling), 3);
  HidDeviceInfo sameSerialOtherAdapter = one;  // a second adapter that reports the same serial number
  sameSerialOtherAdapter.location = "/dev/hidraw-none-9";
  EXPECT_EQ(inChild(sameSerialOtherAdapter), 0);
  EXPECT_EQ(inChild(other), 0);
  held.reset();
  // The same request that was refused before now succeeds, so the earlier refusals came from held
  // and resetting it frees the lock.
  EXPECT_EQ(inChild(one), 0);
  // Later tests in this process would otherwise see a variable that names the directory removed
  // below.
  unsetenv("XDG_RUNTIME_DIR");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tolvar
