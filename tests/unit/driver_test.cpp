// The M0Plus_Brisa library as the programs load it, against brisa-sim: its
// exports at their offsets, connecting by identity, the firmware check, the
// target commands with block transfers and read-back, and clean failure when
// the adapter drops off the bus mid-transfer.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/m0plus_brisa.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/module.h"
#include "sim_fixture.h"

namespace brisa::testing {
namespace {

using tolvar::Module;

// The library and its entry points, bound by name as a C caller binds them.
struct Driver {
  // Keeps the library loaded. The function pointers and both record pointers below lead into it
  // and are good only while it lives.
  std::unique_ptr<Module> module;
  // Takes vendor id, product id and mode, and returns 0 on success.
  int (*connect)(int, int, int) = nullptr;
  int (*disconnect)() = nullptr;
  int (*checkFirmware)(int*) = nullptr;
  int (*sendCommand)(int, int) = nullptr;
  int (*write)() = nullptr;
  int (*readData)(int, uint8_t*, int, int) = nullptr;
  uint8_t* hid = nullptr;  // the HidDevice record, addressed by offset
  uint8_t* ice = nullptr;  // the Ice record

  Driver() {
    uint32_t error = 0;
    module = Module::load(std::string(TOLVAR_BIN_DIR) + "/" + tolvar::libraryFileName("M0Plus_Brisa"), &error);
    // Thrown from the constructor, so no test goes on with null entry points.
    if (!module) throw std::runtime_error("driver library not loadable: " + std::to_string(error));
    connect = module->function<int (*)(int, int, int)>("ConnectHIDDevice");
    disconnect = module->function<int (*)()>("DisconnectHIDDevice");
    checkFirmware = module->function<int (*)(int*)>("ICE_Check_Firmware");
    sendCommand = module->function<int (*)(int, int)>("ICE_Send_Command");
    write = module->function<int (*)()>("ICE_Write");
    readData = module->function<int (*)(int, uint8_t*, int, int)>("ICE_Read_Data");
    // Both records are the library's own exported data, so changes made by its calls are seen here
    // at once and there is nothing to free.
    hid = static_cast<uint8_t*>(module->symbol("HidDevice"));
    ice = static_cast<uint8_t*>(module->symbol("Ice"));
  }
  // Closes what a test left open. The body runs before the module member is destroyed, so the
  // function is still loaded when it is called.
  ~Driver() {
    if (disconnect) disconnect();
  }

  uint32_t handle() const { uint32_t h; std::memcpy(&h, hid + 0x08, 4); return h; }
  tolvar::HidDevice* device() const { return tolvar::brisaOpenDevice(hid); }
  // Low byte first: 0x0B at +2 and 0x03 at +3 give 0x030B.
  uint16_t productId() const { return uint16_t(hid[2] | hid[3] << 8); }
  void put32(size_t offset, uint32_t v) { std::memcpy(ice + offset, &v, 4); }

  // A command with parameters at +0x0C/+0x0D and the token at +0x4021B;
  // returns the status report's bytes after the report id (empty: none).
  std::vector<uint8_t> command(int cmd, uint8_t p0 = 0, uint8_t p1 = 0, uint8_t token = 0x5C) {
    // Single commands and block transfers share these 128 bytes, so whatever the last one left is
    // cleared before the new parameters go in.
    std::memset(ice + 0x0C, 0, 128);
    ice[0x0C] = p0;
    ice[0x0D] = p1;
    ice[0x4021B] = token;
    // A command that could not be sent and a reply that never came both give an empty vector, so a
    // caller that indexes the result directly presumes a reply.
    if (sendCommand(cmd, 1) != 0) return {};
    return status();
  }

  std::vector<uint8_t> status(uint32_t* result = nullptr) {
    tolvar::VirtualClock clock;
    // The length of an input report, as connect() left it in the record: 65 bytes, counting the
    // report id.
    std::vector<uint8_t> in(hid[0x0D]);
    uint32_t r = device()->readInput(in, 4000, clock);
    if (result) *result = r;
    if (r != 0) return {};
    // With the report id dropped, the token is at index 0 and the status code at 2 and 3, low byte
    // first.
    return std::vector<uint8_t>(in.begin() + 1, in.end());
  }

  // The programmer's block transfer: announce with ICE_Write, stream 128
  // data bytes per feature report, read the status. Returns the status code,
  // or -1 when none came; *sent counts accepted reports.
  int sendBlock(int cmd, const std::vector<uint8_t>& data, size_t* sent = nullptr, uint32_t* statusResult = nullptr) {
    // The checksum travels in the first two parameter bytes, low byte first, and the adapter
    // compares it with the data it receives.
    uint16_t sum = sum16(data.data(), uint32_t(data.size()));
    std::memset(ice + 0x0C, 0, 128);
    ice[0x0C] = uint8_t(sum);
    ice[0x0D] = uint8_t(sum >> 8);
    ice[0x00] = uint8_t(cmd);
    put32(0x04, 0);
    put32(0x08, uint32_t(data.size()));
    ice[0x4021B] = 0x3D;
    // The announcement failed and no data was sent; -2 keeps this apart from -1, a status that
    // never came.
    if (write() != 0) return -2;
    size_t ok = 0;
    // One byte of report id and 128 of data, 129 in all on a connected adapter.
    std::vector<uint8_t> report(hid[0x0C]);
    for (size_t at = 0; at < data.size(); at += 128) {
      // Clearing the report pads a short last chunk with zeros: 300 bytes end in a report of 44
      // data bytes and 84 zeros.
      std::fill(report.begin(), report.end(), 0);
      std::copy_n(data.begin() + long(at), std::min<size_t>(128, data.size() - at), report.begin() + 1);
      // Leaves the loop but not the function: the status is still read, so that *statusResult can
      // tell why the transfer stopped.
      if (device()->setFeature(report) != 0) break;
      ++ok;
    }
    if (sent) *sent = ok;
    auto s = status(statusResult);
    return s.empty() ? -1 : s[2] | s[3] << 8;
  }
};

// 31 is odd, so the bytes run through all 256 values before they repeat, and a block shifted or
// cut short will not match. pattern(200, 3) starts 3, 34, 65.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 31 + seed);
  return v;
}

TEST(DriverLibrary, VersionAndFirmwareImageMatchTheSimulatorsDefault) {
  Driver d;
  auto version = d.module->fileVersion();
  ASSERT_TRUE(version);
  EXPECT_GE(version->mostSignificant(), 0x00010003u);
  auto image = d.module->resource("FW", 5002);
  ASSERT_TRUE(image);
  ASSERT_GE(image->size(), 1024u);
  // The image carries its own version in its last two bytes, major then minor. The size check
  // above keeps these indices in range.
  EXPECT_EQ((*image)[image->size() - 2], kFirmwareMajor);
  EXPECT_EQ((*image)[image->size() - 1], kFirmwareMinor);
}

TEST(DriverLibrary, RecordsAtTheirOffsetsAsACCallerSeesThem) {
  // The part index is sent low byte first, so the check passes with 0x02, 0x01 and reports the
  // wrong part when the two are swapped.
  SimRun sim(sim::Config{.partIndex = 0x0102});
  Driver d;
  EXPECT_EQ(d.handle(), 0u);
  ASSERT_EQ(d.connect(0, 0, 1), 0);
  EXPECT_NE(d.handle(), 0u);
  // connect() fills in the report lengths and status() and sendBlock() size their buffers from
  // them, so neither works before it. After disconnect() the feature length is 0 again.
  EXPECT_EQ(d.hid[0x0C], 129);
  EXPECT_EQ(d.hid[0x0D], 65);
  EXPECT_EQ(d.hid[0x0E], 65);
  ASSERT_NE(d.device(), nullptr);
  EXPECT_EQ(d.device()->info().productId, kPidAp);

  // Token at +0x4021B comes back in the status report; parameters at +0x0C.
  auto s = d.command(kCmdLinkStart, 0, 0, 0xE4);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s[0], 0xE4);
  EXPECT_EQ(s[2] | s[3] << 8, kStatusOk);
  s = d.command(kCmdPartCheck, 0x02, 0x01, 0x17);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s[0], 0x17);
  EXPECT_EQ(s[2] | s[3] << 8, kStatusOk);
  s = d.command(kCmdPartCheck, 0x01, 0x02);
  EXPECT_EQ(s[2] | s[3] << 8, kStatusWrongPart);
  EXPECT_EQ(d.ice[0x00], kCmdPartCheck);

  // Read-back area at +0xFF, address +0x04 and length +0x08 of a block.
  auto code = pattern(200, 3);
  // The link started above is still up; without it the adapter would answer an erase with
  // kStatusNoResponse.
  ASSERT_EQ(d.command(kCmdErase)[2], kStatusOk);
  ASSERT_EQ(d.sendBlock(kCmdProgram, code), kStatusOk);
  EXPECT_EQ(d.ice[0x08], 200);
  ASSERT_EQ(d.readData(kCmdReadBack, d.ice + 0xFF, 0, 200), 0);
  EXPECT_EQ(std::vector<uint8_t>(d.ice + 0xFF, d.ice + 0xFF + 200), code);

  EXPECT_EQ(d.disconnect(), 0);
  EXPECT_EQ(d.handle(), 0u);
  EXPECT_EQ(d.hid[0x0C], 0);
  EXPECT_EQ(d.device(), nullptr);
  EXPECT_EQ(d.disconnect(), 0);  // nothing open: still fine
}

TEST(DriverLibrary, ConnectFindsEachIdentityAndClosesTheOldHandleFirst) {
  struct Case {
    uint16_t identity;
    int vid, pid, mode;
    bool found;
  };
  // With 0, 0 and mode 1 only kPidAp is found among these rows. With mode 0 the ids count: 0xF5A1
  // with 0x0FFF opens kPidAltAp and kPidBlank but not kPidAp, and a foreign vendor id finds
  // nothing.
  const Case cases[] = {
      {kPidAp, 0, 0, 1, true},         {kPidIsp, 0, 0, 1, false},         {kPidIsp, 0xF5A1, 0x030B, 0, true},
      {kPidAltAp, 0, 0, 1, false},     {kPidAltAp, 0xF5A1, 0x0FFF, 0, true}, {kPidBlank, 0xF5A1, 0x0FFF, 0, true},
      {kPidAp, 0xF5A1, 0x0FFF, 0, false}, {kPidIspAlt, 0xF5A1, 0x0332, 0, true}, {kPidAp, 0x1234, 0x0325, 0, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.identity << " asked " << c.vid << ":" << c.pid << ":" << c.mode);
    SimRun sim(sim::Config{.identity = c.identity});
    Driver d;
    EXPECT_EQ(d.connect(c.vid, c.pid, c.mode) == 0, c.found);
    if (c.found) {
      EXPECT_EQ(d.productId(), c.identity);
      uint32_t first = d.handle();
      ASSERT_EQ(d.connect(c.vid, c.pid, c.mode), 0);
      // A different handle shows that the second connect really opened the device again.
      EXPECT_NE(d.handle(), first);
      // The simulator notices the closed handle a little later, so this polls for up to 200 times
      // 5 ms, one second, before the count is checked.
      for (int i = 0; i < 200 && sim.server->openHandles() != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(sim.server->openHandles(), 1u);
    } else {
      EXPECT_EQ(d.handle(), 0u);
    }
  }
}

TEST(DriverLibrary, FirmwareCheckReportsMatchMismatchAndCapability) {
  struct Case {
    sim::Config config;
    int result;  // 0 or nonzero
    // 1 for any difference, a newer adapter included; -1 is the caller's own value, left alone
    // when the check fails.
    int mismatch;
    // Found at +0x12 afterwards: 1 with an offline store, 0 without one.
    uint8_t capability;
  };
  const Case cases[] = {
      {sim::Config{}, 0, 0, 1},
      {sim::Config{.firmwareMajor = 1, .firmwareMinor = 0}, 0, 1, 1},
      {sim::Config{.firmwareMinor = kFirmwareMinor + 1}, 0, 1, 1},
      {sim::Config{.offline = false}, 0, 0, 0},
      {sim::Config{.faults = {*sim::parseFault("2:silent", nullptr)}}, 1, -1, 0xEE},
      {sim::Config{.faults = {*sim::parseFault("2:refuse", nullptr)}}, 1, -1, 0xEE},
      {sim::Config{.faults = {*sim::parseFault("2:token", nullptr)}}, 1, -1, 0xEE},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    SimRun sim(cases[i].config);
    Driver d;
    ASSERT_EQ(d.connect(0, 0, 1), 0);
    // A successful check writes 0 or 1 here, so 0xEE still standing proves that a failed one wrote
    // nothing.
    d.ice[0x12] = 0xEE;
    d.ice[0x4021B] = 0x71;
    int mismatch = -1;
    int r = d.checkFirmware(&mismatch);
    EXPECT_EQ(r != 0, cases[i].result != 0);
    EXPECT_EQ(mismatch, cases[i].mismatch);
    EXPECT_EQ(d.ice[0x12], cases[i].capability);
  }
  Driver d;
  int mismatch = -1;
  EXPECT_NE(d.checkFirmware(&mismatch), 0);  // nothing open
}

TEST(DriverLibrary, ProgramsReadsBackAndStoresTheOfflineJob) {
  SimRun sim;
  Driver d;
  ASSERT_EQ(d.connect(0, 0, 1), 0);
  EXPECT_EQ(d.command(kCmdErase)[2], kStatusNoResponse);  // no target link yet
  ASSERT_EQ(d.command(kCmdLinkStart)[2], kStatusOk);
  ASSERT_EQ(d.command(kCmdErase)[2], kStatusOk);

  // 300 bytes go out as 128 + 128 + 44; an empty block still gets its status.
  auto code = pattern(300, 9);
  size_t sent = 0;
  EXPECT_EQ(d.sendBlock(kCmdProgram, code, &sent), kStatusOk);
  EXPECT_EQ(sent, 3u);
  EXPECT_EQ(d.sendBlock(kCmdProgram, {}, &sent), kStatusOk);
  EXPECT_EQ(sent, 0u);
  ASSERT_EQ(d.readData(kCmdReadBack, d.ice + 0xFF, 0, 300), 0);
  EXPECT_EQ(std::vector<uint8_t>(d.ice + 0xFF, d.ice + 0xFF + 300), code);
  // The lambda returns a copy of the flash, so the comparisons below work on a snapshot and not on
  // the running adapter.
  auto flash = sim.server->inspect([](const sim::Adapter& a) { return a.target().flash; });
  EXPECT_TRUE(std::equal(code.begin(), code.end(), flash.begin()));
  // The last report carried zeros after its 44 data bytes. The byte after the block is still
  // erased, so the announced length, not the report size, decides what is programmed.
  EXPECT_EQ(flash[300], 0xFF);

  // Option bytes, then a block whose checksum does not match its data.
  std::vector<uint8_t> options = {0xFE, 0x7F, 0xFF, 0x00};
  EXPECT_EQ(d.sendBlock(kCmdOptions, options), kStatusOk);
  EXPECT_EQ(sim.server->inspect([](const sim::Adapter& a) { return a.target().optionBytes; }), options);
  // sendBlock() would compute the right checksum, so this block is announced and sent by hand.
  d.ice[0x4021B] = 1;
  std::memset(d.ice + 0x0C, 0, 128);
  d.ice[0x0C] = 0x12;  // wrong checksum
  d.ice[0x00] = kCmdOptions;
  d.put32(0x08, 4);
  ASSERT_EQ(d.write(), 0);
  std::vector<uint8_t> report(129, 0);
  std::copy(options.begin(), options.end(), report.begin() + 1);
  ASSERT_EQ(d.device()->setFeature(report), 0u);
  EXPECT_EQ(d.status()[2], kStatusChecksum);

  // Off-line job: header, code, read back through command 33.
  auto header = pattern(77, 1);
  auto job = pattern(1000, 5);
  EXPECT_EQ(d.sendBlock(kCmdOfflineHeader, header), kStatusOk);
  EXPECT_EQ(d.sendBlock(kCmdOfflineCode, job), kStatusOk);
  ASSERT_EQ(d.readData(kCmdReadOfflineCode, d.ice + 0xFF, 0, 1000), 0);
  EXPECT_EQ(std::vector<uint8_t>(d.ice + 0xFF, d.ice + 0xFF + 1000), job);
  EXPECT_EQ(sim.server->inspect([](const sim::Adapter& a) { return a.target().offlineHeader; }), header);
  EXPECT_TRUE(sim.log.empty());
}

TEST(DriverLibrary, AdapterWithoutOfflineStoreRejectsTheJob) {
  SimRun sim(sim::Config{.offline = false});
  Driver d;
  ASSERT_EQ(d.connect(0, 0, 1), 0);
  // The status already refuses the header, so a programmer learns of it before sending any code.
  EXPECT_EQ(d.sendBlock(kCmdOfflineHeader, pattern(69, 0)), kStatusRejected);
}

TEST(DriverLibrary, ReadDataRefusesBadLengthsAndNoDevice) {
  SimRun sim;
  Driver d;
  uint8_t buf[16];
  // The length is valid here, so only the absent device can be the reason.
  EXPECT_EQ(d.readData(kCmdReadBack, buf, 0, 16), int(tolvar::kErrorInvalidHandle));
  ASSERT_EQ(d.connect(0, 0, 1), 0);
  ASSERT_EQ(d.command(kCmdLinkStart)[2], kStatusOk);
  EXPECT_EQ(d.readData(kCmdReadBack, d.ice + 0xFF, 0, BRISA_READ_BACK_AREA + 1), int(tolvar::kErrorNotEnoughMemory));
  // Starting 100 bytes into the area leaves its size less 100, and this asks for one byte more.
  // The limit thus follows the destination pointer and not just the length.
  EXPECT_EQ(d.readData(kCmdReadBack, d.ice + 0xFF + 100, 0, BRISA_READ_BACK_AREA - 99),
            int(tolvar::kErrorNotEnoughMemory));
  EXPECT_EQ(d.readData(kCmdReadBack, buf, 0, -1), int(tolvar::kErrorInvalidParameter));
  // A buffer outside the record is accepted as well; the caller has to make it large enough for
  // the length it passes.
  EXPECT_EQ(d.readData(kCmdReadBack, buf, 0, 16), 0);
  EXPECT_EQ(buf[0], 0xFF);  // erased flash
}

TEST(DriverLibrary, DropOffTheBusMidBlockFailsCleanlyAndTheAdapterComesBack) {
  SimRun sim(sim::Config{.faults = {*sim::parseFault("25:drop:1024", nullptr)}});
  Driver d;
  ASSERT_EQ(d.connect(0, 0, 1), 0);
  ASSERT_EQ(d.command(kCmdLinkStart)[2], kStatusOk);
  size_t sent = 0;
  uint32_t statusResult = 0;
  EXPECT_EQ(d.sendBlock(kCmdProgram, pattern(65536, 0), &sent, &statusResult), -1);
  // 1024 / 128 = 8 reports were accepted; the whole block would have taken 512.
  EXPECT_EQ(sent, 8u);  // 1024 bytes, then the adapter was gone
  EXPECT_EQ(statusResult, uint32_t(tolvar::kErrorDeviceNotConnected));
  EXPECT_NE(d.sendCommand(kCmdLinkEnd, 1), 0);
  // The old connection stays dead, so the test waits until the adapter is back on the bus and then
  // connects anew.
  ASSERT_TRUE(sim.waitFor(kPidAp));
  ASSERT_EQ(d.connect(0, 0, 1), 0);
  EXPECT_EQ(d.command(kCmdLinkStart)[2], kStatusOk);
}

// The whole update road: an old adapter firmware, command 9 through the
// library, the library's own image downloaded in ISP mode, reset, and the
// check matches afterwards.
TEST(DriverLibrary, FirmwareUpdateThroughTheLibraryMakesTheCheckMatch) {
  SimRun sim(sim::Config{.firmwareMajor = 1, .firmwareMinor = 0});
  Driver d;
  ASSERT_EQ(d.connect(0, 0, 1), 0);
  int mismatch = 0;
  ASSERT_EQ(d.checkFirmware(&mismatch), 0);
  EXPECT_EQ(mismatch, 1);
  d.ice[0x0C] = kLoaderEntryParam0;
  d.ice[0x0D] = kLoaderEntryParam1;
  // Sent directly and not through command(), which would wait for a status report. What counts
  // next is the adapter coming back as kPidIsp.
  ASSERT_EQ(d.sendCommand(kCmdEnterLoader, 1), 0);
  ASSERT_TRUE(sim.waitFor(kPidIsp));
  // The adapter now has another product id, which the default search with 0, 0 and mode 1 does not
  // find, so it is asked for by name.
  ASSERT_EQ(d.connect(0xF5A1, kPidIsp, 0), 0);

  auto image = *d.module->resource("FW", 5002);
  // Taken from the record after the new connect; each report carries L - 1 bytes of image behind
  // the report id.
  const size_t L = d.hid[0x0C];
  std::vector<uint8_t> r(L, 0);
  r[1] = kIspDownloadStart;
  // The start report announces the image size in bytes 5 to 7, high byte first: 1024 would be 00
  // 04 00.
  r[5] = uint8_t(image.size() >> 16);
  r[6] = uint8_t(image.size() >> 8);
  r[7] = uint8_t(image.size());
  ASSERT_EQ(d.device()->setFeature(r), 0u);
  for (size_t at = 0; at < image.size(); at += L - 1) {
    size_t n = std::min(L - 1, image.size() - at);
    // A short last chunk leaves older bytes behind it in the report; the size announced at the
    // start says where the image ends.
    std::copy_n(image.begin() + long(at), n, r.begin() + 1);
    r[0] = 0;
    ASSERT_EQ(d.device()->setFeature(r), 0u);
  }
  // Image bytes still fill the report, so the command fields are cleared before the verify request
  // is written over them.
  std::fill(r.begin(), r.begin() + 9, 0);
  r[1] = kIspVerify;
  r[7] = kIspVerifyByte7;
  ASSERT_EQ(d.device()->setFeature(r), 0u);
  ASSERT_EQ(d.device()->getFeature(r), 0u);
  uint16_t sum = sum16(image.data(), uint32_t(image.size()));
  // getFeature() has replaced the request with the reply. Here the checksum comes high byte first,
  // the reverse of the order sendBlock() uses.
  EXPECT_EQ(r[1] << 8 | r[2], sum);
  std::vector<uint8_t> reset(L, 0);
  reset[1] = kIspReset;
  ASSERT_EQ(d.device()->setFeature(reset), 0u);
  ASSERT_TRUE(sim.waitFor(kPidAp));

  ASSERT_EQ(d.connect(0, 0, 1), 0);
  ASSERT_EQ(d.checkFirmware(&mismatch), 0);
  EXPECT_EQ(mismatch, 0);
  EXPECT_TRUE(sim.log.empty());
}

// The window may close the adapter while a worker still reads through the
// device of the record: the read ends, later calls fail, nothing crashes.
TEST(DriverLibrary, DisconnectEndsAPendingReadOfAnotherThread) {
  SimRun sim;
  Driver d;
  ASSERT_EQ(d.connect(0, 0, 1), 0);
  // Taken before the disconnect, because the record gives no device afterwards. The object itself
  // must stay usable, as the calls at the end of the test show.
  tolvar::HidDevice* device = d.device();
  uint32_t result = 0;
  std::thread worker([&] {
    std::vector<uint8_t> in(65);
    // The wait is far longer than the test, so the read ends because of the disconnect and not by
    // its own timeout.
    result = device->readInput(in, 60000, tolvar::systemClock());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(d.disconnect(), 0);
  // Joining before result is read is what lets a plain variable be shared between the two threads.
  worker.join();
  EXPECT_NE(result, 0u);
  EXPECT_EQ(device->setFeature(command(kCmdIdle, 1)), uint32_t(tolvar::kErrorInvalidHandle));
  EXPECT_EQ(device->info().productId, kPidAp);
}

TEST(DriverLibrary, ReadBackFaultChangesTheFirstByteRead) {
  SimRun sim(sim::Config{.faults = {*sim::parseFault("33:status:0x5A", nullptr)}});
  Driver d;
  ASSERT_EQ(d.connect(0, 0, 1), 0);
  auto job = pattern(300, 2);
  ASSERT_EQ(d.sendBlock(kCmdOfflineCode, job), kStatusOk);
  ASSERT_EQ(d.readData(kCmdReadOfflineCode, d.ice + 0xFF, 0, 300), 0);
  EXPECT_EQ(d.ice[0xFF], 0x5A);
  // 0x100 is one past the start of the area, so the remaining 299 bytes are compared without the
  // changed first one.
  EXPECT_TRUE(std::equal(job.begin() + 1, job.end(), d.ice + 0x100));
}

TEST(DriverLibrary, ReadBackThatLosesTheAdapterFails) {
  // The two faults are met one after the other. The silent read of the offline code fails but
  // keeps the adapter connected, so the link can still be started; the read-back then loses the
  // adapter after 256 of its 1024 bytes.
  SimRun sim(sim::Config{.faults = {*sim::parseFault("30:drop:256", nullptr), *sim::parseFault("33:silent", nullptr)}});
  Driver d;
  ASSERT_EQ(d.connect(0, 0, 1), 0);
  EXPECT_NE(d.readData(kCmdReadOfflineCode, d.ice + 0xFF, 0, 100), 0);
  ASSERT_EQ(d.command(kCmdLinkStart)[2], kStatusOk);
  EXPECT_NE(d.readData(kCmdReadBack, d.ice + 0xFF, 0, 1024), 0);
}

}  // namespace
}  // namespace brisa::testing
