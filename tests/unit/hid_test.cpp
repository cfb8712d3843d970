// The HID layer's pure parts: report lengths from report descriptors, the
// interface path form and its prefix test, and the open-failure text.
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/hid_backend.h"
#include "platform/hid_report_descriptor.h"

namespace tolvar {
namespace {

using Bytes = std::vector<uint8_t>;

// Items of our own descriptors.
Bytes reportSize(uint8_t bits) { return {0x75, bits}; }
Bytes reportCount(uint16_t n) { return n < 256 ? Bytes{0x95, uint8_t(n)} : Bytes{0x96, uint8_t(n), uint8_t(n >> 8)}; }
Bytes reportId(uint8_t id) { return {0x85, id}; }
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
    HidReportLengths expected;
  };
  const std::vector<Case> cases = {
      {"adapter: no report ids, 64/64/128 bytes",
       cat({kVendorPage, reportSize(8), reportCount(64), kInput, reportCount(64), kOutput, reportCount(128), kFeature,
            kEnd}),
       {65, 65, 129, false}},
      {"report ids: the longest report of each kind counts",
       cat({kVendorPage, reportSize(8), reportId(1), reportCount(10), kInput, reportCount(300), kFeature, reportId(2),
            reportCount(40), kInput, reportId(3), reportCount(7), kFeature, kEnd}),
       {41, 0, 301, true}},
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
  EXPECT_TRUE(hidPathHasPrefix(p, "\\\\?\\HID#Vid_f5a1&Pid_0FFF#"));
  EXPECT_EQ(std::string("\\\\?\\HID#Vid_f5a1&Pid_0FFF#").size(), 26u);
  EXPECT_FALSE(hidPathHasPrefix(p, "\\\\?\\HID#Vid_f5a1&Pid_0325#"));
  EXPECT_FALSE(hidPathHasPrefix("\\\\?\\HID", "\\\\?\\HID#Vid_f5a1&Pid_0325#"));
}

TEST(HidPaths, OpenFailureNamesTheDeviceNode) {
  std::string text = hidOpenErrorText(hidInterfacePath(0xF5A1, 0x0325, "hidraw7"), kErrorAccessDenied);
  EXPECT_NE(text.find("/dev/hidraw7"), std::string::npos) << text;
  EXPECT_NE(text.find("70-brisa-adapter.rules"), std::string::npos) << text;
  text = hidOpenErrorText(hidInterfacePath(0xF5A1, 0x0325, "sim0"), kErrorDeviceNotConnected);
  EXPECT_NE(text.find("sim0"), std::string::npos) << text;
  EXPECT_EQ(text.find("rules"), std::string::npos) << text;
}

}  // namespace
}  // namespace tolvar
