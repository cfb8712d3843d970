// brisa-sim through the sim HID backend: enumeration and open, the status
// reports and their faults, loud failure on unexpected reports, mode changes
// with their bus events, and the loader's download.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/errors.h"
#include "sim_fixture.h"

namespace brisa::testing {
namespace {

using tolvar::DeviceEvent;
using tolvar::HidDevice;
using tolvar::VirtualClock;

// Opens the first enumerated device whose product id matches. A missing adapter adds a failure but
// does not end the test, because a helper can't return from its caller. It hands back null
// instead, so callers follow it with ASSERT_TRUE before they use the device.
std::unique_ptr<HidDevice> openAdapter(uint16_t pid = kPidAp) {
  for (auto& d : tolvar::hidBackend().enumerate()) {
    if (d.productId != pid) continue;
    uint32_t error = 0;
    auto dev = tolvar::hidBackend().open(d.path, &error);
    EXPECT_EQ(error, 0u);
    return dev;
  }
  ADD_FAILURE() << "no adapter with product id " << pid;
  return nullptr;
}

// One decoded status report. The fields after result mean something only when result is 0, since a
// timed-out read brings no report to decode.
struct Status {
  uint32_t result = 0;
  uint8_t token = 0;
  uint16_t code = 0;
  uint16_t millivolts = 0;
};

// Reads one input report and decodes it, low byte first: the token is byte 1, the code bytes 3 and
// 4, the supply bytes 5 and 6. For 1900 mV (0x076C), in[5] is 0x6C and in[6] is 0x07. The timeout
// runs on a clock created for this call, so one read's waiting does not count against the next.
Status readStatus(HidDevice& dev, uint32_t timeoutMs = 4000) {
  VirtualClock clock;
  std::vector<uint8_t> in(dev.info().inputReportLength);
  Status s;
  s.result = dev.readInput(in, timeoutMs, clock);
  s.token = in[1];
  s.code = uint16_t(in[3] | in[4] << 8);
  s.millivolts = uint16_t(in[5] | in[6] << 8);
  return s;
}

// Builds a configuration from COMMAND:KIND[:VALUE] texts. Each text has to be one that parseFault
// accepts, because its result is dereferenced at once and no error text is asked for.
sim::Config withFaults(std::initializer_list<const char*> faults, uint16_t voltage = 3300) {
  sim::Config c;
  c.voltageMv = voltage;
  for (const char* f : faults) c.faults.push_back(*sim::parseFault(f, nullptr));
  return c;
}

TEST(SimCommandLine, ParsesEveryOptionAndRejectsBadOnes) {
  sim::CommandLine cl;
  std::string error;
  ASSERT_TRUE(sim::parseCommandLine({"--socket", "/run/brisa/s", "--firmware", "1A.0C", "--identity", "0x030B",
                                     "--part-index", "12", "--voltage", "1900", "--no-offline", "--fault",
                                     "35:status:5", "--fault", "25:drop:1024", "--fault", "data:refuse"},
                                    &cl, &error))
      << error;
  EXPECT_EQ(cl.socketPath, "/run/brisa/s");
  // The version text is hexadecimal: "1A.0C" gives major 26 and minor 12. A decimal reading would
  // fail on both halves.
  EXPECT_EQ(cl.config.firmwareMajor, 0x1A);
  EXPECT_EQ(cl.config.firmwareMinor, 0x0C);
  // The identity is given as a hexadecimal product id and has to be one the simulator knows;
  // 0x1234 is refused in the list below.
  EXPECT_EQ(cl.config.identity, kPidIsp);
  EXPECT_EQ(cl.config.partIndex, 12);
  EXPECT_EQ(cl.config.voltageMv, 1900);
  EXPECT_FALSE(cl.config.offline);
  // --fault may be repeated, and the entries keep their command-line order, which the indexed
  // checks below rely on.
  ASSERT_EQ(cl.config.faults.size(), 3u);
  EXPECT_EQ(cl.config.faults[0].command, "35");
  EXPECT_EQ(cl.config.faults[0].kind, sim::Fault::Kind::Status);
  EXPECT_EQ(cl.config.faults[0].value, 5u);
  EXPECT_EQ(cl.config.faults[1].kind, sim::Fault::Kind::Drop);
  EXPECT_EQ(cl.config.faults[1].value, 1024u);
  // "data:refuse" gives no number. hasValue records that, so an omitted value can be told from a
  // given one.
  EXPECT_FALSE(cl.config.faults[2].hasValue);

  // From the third row on, the socket is present, so what gets the row rejected is its last option
  // and not a missing socket.
  const std::vector<std::vector<std::string>> bad = {
      {},                                                  // no socket
      {"--socket"},                                        // no path
      {"--socket", "s", "--identity", "0x1234"},           // unknown identity
      {"--socket", "s", "--firmware", "2"},                // no minor
      {"--socket", "s", "--fault", "35:explode"},          // unknown kind
      {"--socket", "s", "--fault", "99x:silent"},          // unknown command
      {"--socket", "s", "--fault", "35:status"},           // status needs a code
      {"--socket", "s", "--fault", "25:drop:lots"},        // value not a number
      {"--socket", "s", "--frobnicate"},
  };
  // The output structure is new and the error text cleared for each row, so a message left by an
  // earlier row can't satisfy the check that this one explained itself.
  for (auto& args : bad) {
    sim::CommandLine c;
    error.clear();
    EXPECT_FALSE(sim::parseCommandLine(args, &c, &error)) << ::testing::PrintToString(args);
    EXPECT_FALSE(error.empty());
  }
  EXPECT_NE(sim::usageText().find("--fault COMMAND:KIND[:VALUE]"), std::string::npos);
}

TEST(SimBackend, EnumeratesAndOpensTheAdapterUnderItsInterfacePath) {
  // SimRun has to come first: its constructor sets BRISA_SIM_SOCKET, which is how the process's
  // backend finds this simulator.
  SimRun sim;
  auto list = tolvar::hidBackend().enumerate();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].vendorId, kVendorId);
  EXPECT_EQ(list[0].productId, kPidAp);
  // The same prefix is checked in two spellings. Interface paths are compared without regard to
  // case, so code that looks for an adapter must not depend on the case of "HID" or "Vid".
  EXPECT_TRUE(tolvar::startsWithNoCase(list[0].path, "\\\\?\\HID#Vid_f5a1&Pid_0325#"));
  EXPECT_TRUE(tolvar::startsWithNoCase(list[0].path, "\\\\?\\hid#VID_F5A1&PID_0325#"));
  // The lengths include the leading report id byte: 129 is 128 bytes of data after the id, and 65
  // is 64.
  EXPECT_EQ(list[0].featureReportLength, 129);
  EXPECT_EQ(list[0].inputReportLength, 65);
  EXPECT_EQ(list[0].outputReportLength, 65);

  uint32_t error = 0;
  // The vendor and product ids are right but the instance "sim9" does not exist, so open has to
  // match the whole path and not only the ids.
  EXPECT_EQ(tolvar::hidBackend().open("\\\\?\\HID#Vid_f5a1&Pid_0325#sim9#x", &error), nullptr);
  EXPECT_EQ(error, uint32_t(tolvar::kErrorFileNotFound));
  auto dev = tolvar::hidBackend().open(list[0].path, &error);
  ASSERT_TRUE(dev);
  EXPECT_EQ(sim.server->openHandles(), 1u);
  // Destroying the device closes its connection. The server learns of that on its own time, so the
  // count is polled for up to 200 times 5 ms, about one second, before it is checked.
  dev.reset();
  // The simulator notices the closed handle.
  for (int i = 0; i < 200 && sim.server->openHandles() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(sim.server->openHandles(), 0u);
}

// The backend is built on an explicit path here, so the test does not depend on BRISA_SIM_SOCKET.
// An unreachable simulator looks like a bus without adapters: enumeration is empty, and open
// returns null with a nonzero error.
TEST(SimBackend, NoSimulatorMeansNoDevice) {
  auto backend = tolvar::simHidBackend("/nonexistent/brisa.sock");
  EXPECT_TRUE(backend->enumerate().empty());
  uint32_t error = 0;
  EXPECT_EQ(backend->open("\\\\?\\HID#Vid_f5a1&Pid_0325#sim0#x", &error), nullptr);
  EXPECT_NE(error, 0u);
}

// Command 35 (part check) of part 7 against a target of part 7, under each fault.
TEST(SimFaults, PartCheckStatusUnderEachFault) {
  // One row per fault. The result of sending the command and the result of reading its status are
  // kept apart, because a report can be accepted and still never be answered.
  struct Case {
    std::vector<const char*> faults;
    uint16_t voltage;
    uint32_t result;   // of the status read
    uint16_t code;
    bool tokenEchoed;
    bool accepted;     // the command report itself
  };
  // "silent" and "refuse" both end in a read timeout and differ only in accepted. "token" gives a
  // good code under a wrong token, so a reader that looks at the code alone would not notice it.
  // The 60000 ms of "slow" lie far beyond the 4000 ms that readStatus waits.
  const std::vector<Case> cases = {
      {{}, 3300, 0, kStatusOk, true, true},
      {{"35:silent"}, 3300, tolvar::kErrorWaitTimeout, 0, false, true},
      {{"35:token"}, 3300, 0, kStatusOk, false, true},
      {{"35:status:1"}, 3300, 0, 1, true, true},
      {{"35:status:3"}, 3300, 0, 3, true, true},
      {{"35:status:5"}, 3300, 0, 5, true, true},
      {{"35:status:6"}, 3300, 0, 6, true, true},
      {{"35:status:9"}, 3300, 0, 9, true, true},
      {{"35:refuse"}, 3300, tolvar::kErrorWaitTimeout, 0, false, false},
      {{"35:slow:60000"}, 3300, tolvar::kErrorWaitTimeout, 0, false, true},
      {{}, 6000, 0, kStatusVoltage, true, true},  // supply outside 1.8 V .. 5.5 V
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.faults.empty() ? std::string("none") : c.faults[0]);
    sim::Config config;
    // The part fitted is the one the command names below, so a code other than OK comes from the
    // row's fault or voltage and not from a part mismatch.
    config.partIndex = 7;
    config.voltageMv = c.voltage;
    for (const char* f : c.faults) config.faults.push_back(*sim::parseFault(f, nullptr));
    SimRun sim(config);
    auto dev = openAdapter();
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->setFeature(command(kCmdLinkStart, 0x11)), 0u);
    // The faults name command 35 only, so link start answers normally in each row. A supply out of
    // range is reported already here, before the part check is sent.
    EXPECT_EQ(readStatus(*dev).code, c.voltage == 3300 ? kStatusOk : kStatusVoltage);
    // The token 0xA7 differs from the 0x11 of link start, so a status left over from the first
    // command could not pass as the echo of this one.
    EXPECT_EQ(dev->setFeature(command(kCmdPartCheck, 0xA7, {7, 0})) == 0, c.accepted);
    Status s = readStatus(*dev);
    EXPECT_EQ(s.result, c.result);
    // After a timeout there is no report, so the code and token are compared only when the read
    // succeeded.
    if (s.result == 0) {
      EXPECT_EQ(s.code, c.code);
      EXPECT_EQ(s.token == 0xA7, c.tokenEchoed);
    }
    if (c.voltage != 3300) {
      EXPECT_EQ(s.millivolts, c.voltage);
    }
    // Injected faults are not protocol errors. Even a refused report leaves the log empty, which
    // keeps complaints for requests the simulator did not expect.
    EXPECT_TRUE(sim.log.empty());
  }
}

TEST(SimFaults, WrongPartAndVoltageCodeWithItsMillivolts) {
  // 1900 mV lies inside the accepted 1.8 V to 5.5 V, so the voltage code comes from the fault
  // alone, while the millivolts are still the configured supply. The fault is tied to command 37,
  // so the part checks that follow are not touched by it.
  sim::Config config = withFaults({"37:status:2"}, 1900);
  config.partIndex = 3;
  SimRun sim(config);
  auto dev = openAdapter();
  ASSERT_TRUE(dev);
  dev->setFeature(command(kCmdLinkStart, 1));
  Status s = readStatus(*dev);
  EXPECT_EQ(s.code, kStatusVoltage);
  EXPECT_EQ(s.millivolts, 1900);
  // Part 4 is asked for while part 3 is fitted. The next check, with the right index, passes on
  // the same handle, so a mismatch does not block later commands.
  dev->setFeature(command(kCmdPartCheck, 2, {4, 0}));
  EXPECT_EQ(readStatus(*dev).code, kStatusWrongPart);
  dev->setFeature(command(kCmdPartCheck, 3, {3, 0}));
  EXPECT_EQ(readStatus(*dev).code, kStatusOk);
}

TEST(SimProtocol, UnexpectedReportsFailLoudlyNamingThem) {
  SimRun sim;
  auto dev = openAdapter();
  ASSERT_TRUE(dev);
  // Three calls the simulator has no answer for: an unknown command, a report filled with 0x99
  // that lacks the request marker, and a read with no request before it. Each has to fail at the
  // caller and also leave a complaint.
  EXPECT_NE(dev->setFeature(command(77, 1)), 0u);
  std::vector<uint8_t> junk(kApFeatureLength, 0x99);
  EXPECT_NE(dev->setFeature(junk), 0u);
  std::vector<uint8_t> answer(kApFeatureLength);
  EXPECT_NE(dev->getFeature(answer), 0u);  // nothing asked
  auto complaints = sim.server->complaints();
  ASSERT_EQ(complaints.size(), 3u);
  EXPECT_NE(complaints[0].find("command 77 (0x4D)"), std::string::npos) << complaints[0];
  EXPECT_NE(complaints[1].find("0x99 0x99"), std::string::npos) << complaints[1];
  // The log callback receives the same texts in the same order as complaints(), so a test may
  // check either one.
  EXPECT_EQ(sim.log, complaints);
}

// Command 9 -> ISP mode -> download -> verify -> reset -> AP mode with the
// downloaded version, each change seen by a watcher as removal and arrival.
TEST(SimModes, LoaderRoundTripRejoinsWithTheDownloadedVersion) {
  SimRun sim;
  EventLog events;
  uint32_t error = 0;
  // The watcher starts before the first mode change so that no event is missed. The adapter is on
  // the bus by then, yet it produces no arrival: the first of the four events expected below is a
  // removal.
  auto watcher = tolvar::startDeviceWatcher(events.callback(), &error);
  ASSERT_TRUE(watcher) << error;

  auto ap = openAdapter();
  ASSERT_TRUE(ap);
  // The refused request must leave the adapter in AP mode, as the correct one is sent next over
  // the same handle.
  EXPECT_NE(ap->setFeature(command(kCmdEnterLoader, 5, {0x12, 0x34})), 0u);  // wrong parameter
  EXPECT_EQ(ap->setFeature(command(kCmdEnterLoader, 5, {kLoaderEntryParam0, kLoaderEntryParam1})), 0u);
  ASSERT_TRUE(sim.waitFor(kPidIsp));
  // The old handle is dead.
  EXPECT_EQ(ap->setFeature(command(kCmdIdle, 1)), uint32_t(tolvar::kErrorDeviceNotConnected));
  VirtualClock clock;
  std::vector<uint8_t> in(65);
  // A read on the dead handle has to report the disconnection and not a timeout, so that a caller
  // can tell a departed adapter from a slow one.
  EXPECT_EQ(ap->readInput(in, 4000, clock), uint32_t(tolvar::kErrorDeviceNotConnected));

  auto isp = openAdapter(kPidIsp);
  ASSERT_TRUE(isp);
  // Data reports carry L - 1 image bytes, since byte 0 is the report id. The length is taken from
  // the device rather than assumed to be that of AP mode.
  const uint16_t L = isp->info().featureReportLength;
  std::vector<uint8_t> image(1000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
  // The last two bytes of the image hold its version, major then minor. After the reset the
  // adapter reports exactly these, 0x1A0C, which shows that the download took effect.
  image[998] = 0x1A;
  image[999] = 0x0C;
  std::vector<uint8_t> r(L, 0);
  r[1] = kIspDownloadStart;
  // The length goes high byte first, unlike the status fields: 1000 is 0x03E8, so byte 6 is 0x03
  // and byte 7 is 0xE8.
  r[6] = uint8_t(image.size() >> 8);
  r[7] = uint8_t(image.size());
  ASSERT_EQ(isp->setFeature(r), 0u);
  for (size_t at = 0; at < image.size(); at += L - 1u) {
    // The last chunk may be short. With L at 65, for example, 1000 bytes would make 15 reports of
    // 64 and one of 40. Bytes after a short chunk are left from the report before; they lie beyond
    // the announced length and must not enter the checksum compared below.
    size_t n = std::min<size_t>(L - 1u, image.size() - at);
    std::copy_n(image.begin() + long(at), n, r.begin() + 1);
    r[0] = 0;
    ASSERT_EQ(isp->setFeature(r), 0u);
  }
  // r still holds image data, so its first nine bytes are cleared before the verify request is
  // written into them.
  std::fill(r.begin(), r.begin() + 9, 0);
  r[1] = kIspVerify;
  r[7] = kIspVerifyByte7;
  ASSERT_EQ(isp->setFeature(r), 0u);
  // The answer overwrites the request in r. The checksum stands in bytes 1 and 2, high byte first,
  // and has to equal sum16 over the 1000 image bytes.
  ASSERT_EQ(isp->getFeature(r), 0u);
  uint16_t sum = sum16(image.data(), uint32_t(image.size()));
  EXPECT_EQ(r[1], sum >> 8);
  EXPECT_EQ(r[2], sum & 0xFF);
  std::vector<uint8_t> reset(L, 0);
  reset[1] = kIspReset;
  ASSERT_EQ(isp->setFeature(reset), 0u);
  ASSERT_TRUE(sim.waitFor(kPidAp));

  // Events come in through a callback, so they are awaited, for at most five seconds. The copy
  // returned can be read without the log's lock.
  auto seen = events.waitFor(4);
  ASSERT_EQ(seen.size(), 4u);
  // Each change of mode is a removal under the old product id followed by an arrival under the new
  // one. The instance "sim0" stays the same throughout, so only the ids in the path tell the modes
  // apart.
  const std::pair<DeviceEvent::Kind, uint16_t> expected[] = {{DeviceEvent::Kind::Removal, kPidAp},
                                                             {DeviceEvent::Kind::Arrival, kPidIsp},
                                                             {DeviceEvent::Kind::Removal, kPidIsp},
                                                             {DeviceEvent::Kind::Arrival, kPidAp}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].kind, expected[i].first) << i;
    EXPECT_EQ(seen[i].productId, expected[i].second) << i;
    EXPECT_EQ(seen[i].vendorId, kVendorId);
    EXPECT_EQ(seen[i].path, tolvar::hidInterfacePath(kVendorId, expected[i].second, "sim0"));
  }
  EXPECT_EQ(sim.server->inspect([](const sim::Adapter& a) { return a.firmwareMajor() << 8 | a.firmwareMinor(); }),
            0x1A0C);
  ASSERT_EQ(sim.log.size(), 1u);  // the wrong loader-entry parameter
  EXPECT_NE(sim.log[0].find("command 9"), std::string::npos);
}

TEST(SimModes, RefusedDataReportsAreTakenOnRetry) {
  // The value of "refuse" is a count: the first three data reports fail and the fourth is taken.
  sim::Config config = withFaults({"data:refuse:3"});
  // Starting in a loader identity skips the entry through command 9, so the download can begin at
  // once.
  config.identity = kPidIspAlt;
  SimRun sim(config);
  auto isp = openAdapter(kPidIspAlt);
  ASSERT_TRUE(isp);
  std::vector<uint8_t> r(isp->info().featureReportLength, 0);
  r[1] = kIspDownloadStart;
  // Byte 6 stays 0, so the announced length is 64.
  r[7] = 64;
  ASSERT_EQ(isp->setFeature(r), 0u);
  // The data is 0x21 throughout, so the two version bytes at its end are too, and the adapter
  // comes back as 0x2121.
  std::fill(r.begin(), r.end(), 0x21);
  r[0] = 0;
  // The limit of ten keeps a simulator that never accepts from hanging the test; the count check
  // then fails instead.
  int refusals = 0;
  while (isp->setFeature(r) != 0 && refusals < 10) ++refusals;
  EXPECT_EQ(refusals, 3);
  std::vector<uint8_t> reset(r.size(), 0);
  reset[1] = kIspReset;
  ASSERT_EQ(isp->setFeature(reset), 0u);
  ASSERT_TRUE(sim.waitFor(kPidAp));
  EXPECT_EQ(sim.server->inspect([](const sim::Adapter& a) { return a.firmwareMajor() << 8 | a.firmwareMinor(); }),
            0x2121);
}

// The request forms in order (AP: command 9, then its 0x40 0x44 fallback;
// ISP: reset forms A, B, then C as an output report): which one the adapter
// takes under each fault, and whether it then changes mode.
TEST(SimModes, LoaderEntryAndResetFormsUnderFaults) {
  struct Case {
    uint16_t identity;
    std::vector<const char*> faults;
    // Acceptance and mode change are separate expectations: under "silent" the adapter takes the
    // first form but stays in its mode, so a successful send does not prove that the reset or
    // loader entry happened.
    int acceptedForm;  // index of the first accepted form, -1 none
    bool changesMode;
  };
  const std::vector<Case> cases = {
      {kPidAp, {}, 0, true},
      {kPidAp, {"9:refuse"}, 1, true},
      {kPidAltAp, {"9:refuse", "enter-b:refuse"}, -1, false},
      {kPidAp, {"9:silent"}, 0, false},
      {kPidIsp, {}, 0, true},
      {kPidIsp, {"reset:refuse"}, 1, true},
      {kPidIspAlt, {"reset:refuse", "reset-b:refuse"}, 2, true},
      {kPidIsp, {"reset:refuse", "reset-b:refuse", "reset-c:refuse"}, -1, false},
      {kPidIsp, {"reset:silent"}, 0, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.identity << " " << ::testing::PrintToString(c.faults));
    sim::Config config;
    config.identity = c.identity;
    for (const char* f : c.faults) config.faults.push_back(*sim::parseFault(f, nullptr));
    SimRun sim(config);
    auto dev = openAdapter(c.identity);
    ASSERT_TRUE(dev);
    const size_t L = dev->info().featureReportLength;
    bool isp = c.identity == kPidIsp || c.identity == kPidIspAlt;
    std::vector<std::vector<uint8_t>> forms;
    if (!isp) {
      forms.push_back(command(kCmdEnterLoader, 0x33, {kLoaderEntryParam0, kLoaderEntryParam1}, L));
      // The AP fallback is the same request with only its first two bytes replaced; command, token
      // and parameters stay as they are.
      forms.push_back(forms[0]);
      forms[1][0] = kFallbackReportId;
      forms[1][1] = kFallbackMarker;
    } else {
      forms.assign(3, std::vector<uint8_t>(L, 0));
      forms[0][1] = kIspReset;
      forms[1][0] = kFallbackReportId;
      forms[1][1] = kIspReset;
      // Form C travels as an output report, so its buffer is brought to the output report length.
      forms[2].resize(dev->info().outputReportLength);
      forms[2][0] = kResetOutputReportId;
      forms[2][1] = kIspReset;
    }
    int accepted = -1;
    // Sending stops at the first accepted form, since the adapter may already be leaving the bus.
    // Index 2 exists only in the ISP list, which is why it alone selects writeOutput.
    for (size_t i = 0; i < forms.size() && accepted < 0; ++i) {
      uint32_t r = i == 2 ? dev->writeOutput(forms[i]) : dev->setFeature(forms[i]);
      if (r == 0) accepted = int(i);
    }
    EXPECT_EQ(accepted, c.acceptedForm);
    // The expected identity depends on the mode alone: the kPidIspAlt row, too, comes back as
    // kPidAp and not as an alternate id.
    uint16_t next = isp ? kPidAp : kPidIsp;
    if (c.changesMode) {
      EXPECT_TRUE(sim.waitFor(next));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));  // 6 times the time off the bus
      EXPECT_TRUE(sim.server->present());
      EXPECT_EQ(sim.server->productId(), c.identity);
    }
    // Forms refused by a fault are expected requests, so they leave no complaint.
    EXPECT_TRUE(sim.log.empty());
  }
}

TEST(SimModes, BlankIdentityEntersTheLoaderThroughTheOutputReport) {
  sim::Config config;
  config.identity = kPidBlank;
  SimRun sim(config);
  auto dev = openAdapter(kPidBlank);
  ASSERT_TRUE(dev);
  std::vector<uint8_t> out(dev->info().outputReportLength, 0);
  // This has the layout of reset form C above, but from the blank identity it leads into the
  // loader and not to AP mode.
  out[0] = kResetOutputReportId;
  out[1] = kIspReset;
  ASSERT_EQ(dev->writeOutput(out), 0u);
  EXPECT_TRUE(sim.waitFor(kPidIsp));
}

TEST(SimClients, StatusReportsReachEveryOpenHandleAndWatchersCoexist) {
  SimRun sim;
  EventLog events;
  auto watcher = tolvar::startDeviceWatcher(events.callback());
  ASSERT_TRUE(watcher);
  auto a = openAdapter();
  auto b = openAdapter();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(sim.server->openHandles(), 2u);
  // A watcher is counted apart from the open handles, so it does not disturb the handle count
  // checked in the line before.
  EXPECT_EQ(sim.server->watchers(), 1u);
  // Only the first handle sends, yet both read token 0x42. A client that shares the adapter
  // therefore sees answers to others' commands and needs the token to pick out its own.
  a->setFeature(command(kCmdLinkStart, 0x42));
  EXPECT_EQ(readStatus(*a).token, 0x42);
  EXPECT_EQ(readStatus(*b).token, 0x42);
  // A cable pulled: both handles fail at once, the watcher sees it.
  sim.server->unplug();
  VirtualClock clock;
  std::vector<uint8_t> in(65);
  EXPECT_EQ(a->readInput(in, 4000, clock), uint32_t(tolvar::kErrorDeviceNotConnected));
  sim.server->plug();
  auto seen = events.waitFor(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, DeviceEvent::Kind::Removal);
  EXPECT_EQ(seen[1].kind, DeviceEvent::Kind::Arrival);
}

TEST(SimClients, CancelEndsAPendingRead) {
  SimRun sim;
  auto dev = openAdapter();
  ASSERT_TRUE(dev);
  std::atomic<bool> done{false};
  // Cancelling is repeated every 10 ms because this thread can't know when the read below has
  // begun; a single early call might come before there is a read to end.
  std::thread canceller([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      dev->cancel();
    }
  });
  std::vector<uint8_t> in(65);
  // The real clock is used, so without the cancel this read would wait a full minute.
  EXPECT_EQ(dev->readInput(in, 60000, tolvar::systemClock()), uint32_t(tolvar::kErrorOperationAborted));
  // The flag has to be set before the join, or the canceller would loop for ever and the join
  // never return.
  done = true;
  canceller.join();
}

}  // namespace
}  // namespace brisa::testing
