// The SetupAPI/hid.dll backend and its device handles, run against the
// simulated adapter through the stand-ins for hid.dll and setupapi.dll
// (this folder) that Wine loads from this program's folder in place
// of its own (WINEDLLOVERRIDES="hid,setupapi=n,b"). The simulator runs in
// this process on a TCP port of the loopback. Each case runs for a device
// without report ids and for one that numbers its reports, whose ids the
// backend takes from the value capabilities and puts in byte 0.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/hid_backend.h"
#include "protocol/brisa_protocol.h"
#include "sim/sim_config.h"
#include "sim/sim_server.h"

namespace {

using namespace tolvar;

constexpr uint8_t kStartLink = 37;  // answered by a status report

class SetupApiBackend : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    brisa::sim::Config config;
    config.rejoinMs = 5;
    config.serial = "TLV-0042";
    config.numberedReports = GetParam();
    const std::string ids = std::to_string(brisa::sim::kFeatureReportId) + "," +
                            std::to_string(brisa::sim::kInputReportId) + "," +
                            std::to_string(brisa::sim::kOutputReportId);
    _putenv_s("HID_STANDIN_REPORT_IDS", GetParam() ? ids.c_str() : "");
    sim = std::make_unique<brisa::sim::SimServer>(config);
    sim->setLog([this](const std::string& s) { log.push_back(s); });
    ASSERT_EQ(sim->start("tcp:127.0.0.1:0"), 0u);
    _putenv_s("HID_STANDIN_SOCKETS", sim->socketPath().c_str());
    backend = systemHidBackend();
  }
  void TearDown() override {
    if (HasFailure())
      for (const std::string& line : log) std::cerr << "brisa-sim: " << line << "\n";
    backend.reset();
    sim->stop();
    _putenv_s("HID_STANDIN_SOCKETS", "");
    _putenv_s("HID_STANDIN_REPORT_IDS", "");
  }

  // A command request with its token (protocol/brisa_protocol.h).
  static std::vector<uint8_t> command(uint8_t cmd, uint8_t token) {
    std::vector<uint8_t> r(brisa::kApFeatureLength, 0);
    r[1] = brisa::kRequestMarker;
    r[2] = token;
    r[3] = brisa::kRequestKind;
    r[4] = cmd;
    return r;
  }

  std::unique_ptr<brisa::sim::SimServer> sim;
  std::vector<std::string> log;
  std::unique_ptr<HidBackend> backend;
  VirtualClock clock;
};

TEST_P(SetupApiBackend, EnumeratesTheAdapterWithItsLengthsAndSerialAndOpensIt) {
  auto list = backend->enumerate();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].vendorId, brisa::kVendorId);
  EXPECT_EQ(list[0].productId, brisa::kPidAp);
  EXPECT_EQ(list[0].featureReportLength, brisa::kApFeatureLength);
  EXPECT_EQ(list[0].inputReportLength, brisa::kApInputLength);
  EXPECT_EQ(list[0].outputReportLength, brisa::kApOutputLength);
  EXPECT_EQ(list[0].serialNumber, "TLV-0042");

  uint32_t error = 0;
  EXPECT_EQ(backend->open(list[0].path + "x", &error), nullptr);
  EXPECT_EQ(error, uint32_t(kErrorFileNotFound));
  auto device = backend->open(list[0].path, &error);
  ASSERT_TRUE(device) << error;
  EXPECT_TRUE(device->info().readWrite);
  EXPECT_EQ(device->info().serialNumber, "TLV-0042");
}

TEST_P(SetupApiBackend, TheQueryIsAnsweredByAFeatureReportAndACommandByAStatusReport) {
  uint32_t error = 0;
  auto device = backend->open(backend->enumerate().at(0).path, &error);
  ASSERT_TRUE(device) << error;
  // The firmware query is answered by a feature report, which comes back
  // without the device's id.
  ASSERT_EQ(device->setFeature(command(brisa::kCmdFirmwareInfo, 0x6B)), 0u);
  std::vector<uint8_t> feature(brisa::kApFeatureLength, 0xEE);
  feature[0] = 0;  // the device's feature report, whatever its id
  ASSERT_EQ(device->getFeature(feature), 0u);
  EXPECT_EQ(feature[0], 0) << "the report id";
  EXPECT_EQ(feature[1], brisa::kCmdFirmwareInfo);
  EXPECT_EQ(feature[2], 0x6B) << "the token echo";
  EXPECT_TRUE(sim->complaints().empty()) << sim->complaints().front();

  // A short report is padded to the feature length, as hid.dll wants it.
  std::vector<uint8_t> request = command(kStartLink, 0x5A);
  ASSERT_EQ(device->setFeature(request), 0u);
  std::vector<uint8_t> status(brisa::kApInputLength, 0xEE);
  ASSERT_EQ(device->readInput(status, 2000, clock), 0u);
  EXPECT_EQ(status[0], 0) << "the report id";
  EXPECT_EQ(status[1], 0x5A) << "the token echo";
  EXPECT_EQ(status[2], kStartLink) << "the command";
  EXPECT_TRUE(sim->complaints().empty());

  // No further report: the wait ends at its time-out, on the virtual clock.
  const uint64_t before = clock.tickMs();
  EXPECT_EQ(device->readInput(status, 30000, clock), uint32_t(kErrorWaitTimeout));
  EXPECT_GE(clock.tickMs() - before, 30000u);
  // A report longer than the device's is refused before it travels.
  std::vector<uint8_t> tooLong(brisa::kApFeatureLength + 1, 0);
  EXPECT_EQ(device->setFeature(tooLong), uint32_t(kErrorInvalidParameter));
}

TEST_P(SetupApiBackend, CancelEndsAPendingReadAndAnUnpluggedAdapterEndsTheNext) {
  uint32_t error = 0;
  auto device = backend->open(backend->enumerate().at(0).path, &error);
  ASSERT_TRUE(device) << error;
  std::vector<uint8_t> status(brisa::kApInputLength, 0);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    device->cancel();
  });
  EXPECT_EQ(device->readInput(status, 60000, systemClock()), uint32_t(kErrorOperationAborted));
  canceller.join();

  sim->unplug();
  EXPECT_EQ(device->readInput(status, 5000, systemClock()), uint32_t(kErrorDeviceNotConnected));
  EXPECT_TRUE(backend->enumerate().empty());
  sim->plug();
  EXPECT_EQ(backend->enumerate().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(ReportIds, SetupApiBackend, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Numbered" : "Unnumbered";
                         });

}  // namespace
