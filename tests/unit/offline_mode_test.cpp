// Off-line mode: the header bytes, the rules of the settings dialog, and
// Update Programmer against brisa-sim through the driver library.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hexedit/model/hex_model.h"
#include "platform/clock.h"
#include "platform/module.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "programmer/link/adapter_driver.h"
#include "programmer/link/offline_header.h"
#include "programmer/ui/offline_mode.h"
#include "programmer/shell/programmer.h"
#include "tests/unit/sim_fixture.h"

namespace tolvar::programmer {
namespace {

namespace fs = std::filesystem;

// Steps by 13 modulo 256, so neighbouring bytes differ and the sequence repeats only after 256
// bytes: pattern(300, 7) starts 7, 20, 33 and begins again at index 256.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 13);
  return v;
}

// Reads n bytes starting at b[at], lowest byte first: 4D 00 gives 77. n may be at most 4, the
// width of the result, and nothing checks the vector's size, so callers assert that first.
uint32_t le(const std::vector<uint8_t>& b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint32_t(b[at + i]) << (8 * i);
  return v;
}

// ---- Header -----------------------------------------------------------------

TEST(OfflineHeader, EightOptionBytesGiveA77ByteHeaderWithLittleEndianFieldsAndChecksum) {
  CurrentPart part;
  part.capacity = 0x10000;
  part.partIndex = 0x0143;
  part.deviceWord = 0xA1B2C3D4;
  part.deviceBytes = {0x24, 0x25, 0x26};
  part.optionByteCount = 8;
  for (int i = 0; i < 8; ++i) part.optionBytes[size_t(i)] = uint8_t(0xF0 + i);
  OfflineSettings s;
  // The serial address is not set by hand in this test. The 0xFFF0 expected at offset 37 comes
  // from this reset, which puts it 16 bytes below the capacity of 0x10000, so the capacity has to
  // be filled in before the call.
  resetOfflineSettings(s, part);
  s.serialFlags = 3;
  s.serialNumber = 0x12345678;
  s.maxCounter = 65530;
  // Copies seven characters and no terminator. The other five of the twelve keep what the reset
  // left there, which the check at offset 41 expects to be spaces.
  std::copy_n("SN-0001", 7, s.serialString.begin());
  std::vector<uint8_t> code = {0xFF, 0xFF, 0x01, 0x02};

  std::vector<uint8_t> h = buildOfflineHeader(part, s, code);
  // 69 fixed bytes plus 8 option bytes. An assertion that ends the test, because the checks below
  // index up to the last byte.
  ASSERT_EQ(h.size(), 77u);
  EXPECT_EQ(le(h, 2, 2), 77u);
  EXPECT_EQ(h[4], 1);
  EXPECT_EQ(le(h, 5, 2), 0x0143u);
  EXPECT_EQ(le(h, 7, 4), 0xA1B2C3D4u);
  EXPECT_EQ(le(h, 19, 4), 4u);
  EXPECT_EQ(le(h, 23, 2), 0x201u);  // 0xFF + 0xFF + 1 + 2
  EXPECT_EQ(h[36], 3);
  EXPECT_EQ(le(h, 37, 4), 0xFFF0u);
  EXPECT_EQ(std::string(h.begin() + 41, h.begin() + 53), "SN-0001     ");
  EXPECT_EQ(le(h, 53, 4), 0x12345678u);
  EXPECT_EQ(le(h, 61, 2), 65530u);
  EXPECT_EQ(h[65], 0x24);
  EXPECT_EQ(h[66], 0x25);
  EXPECT_EQ(h[67], 0x26);
  EXPECT_EQ(h[68], 8);
  EXPECT_EQ(std::vector<uint8_t>(h.begin() + 69, h.end()), std::vector<uint8_t>(part.optionBytes.begin(), part.optionBytes.begin() + 8));
  for (size_t zero : {11u, 15u, 18u, 25u, 30u, 35u, 57u, 60u, 63u, 64u}) EXPECT_EQ(h[zero], 0) << zero;
  uint32_t sum = 0;
  // Starts at 2 because bytes 0 and 1 hold the sum itself. Only its low 16 bits are stored.
  for (size_t i = 2; i < h.size(); ++i) sum += h[i];
  EXPECT_EQ(le(h, 0, 2), sum & 0xFFFF);
}

// ---- Dialog rules -----------------------------------------------------------

class OfflineForm : public ::testing::Test {
 protected:
  // The form writes its edits straight into settings and reports to ui. It is declared after both,
  // so it is destroyed before them.
  ScriptedUi ui;
  OfflineSettings settings;
  CurrentPart part;
  std::unique_ptr<OfflineModeForm> form;

  // Can be called again within a test to start over with fresh settings and a new form. The
  // capacity comes first because the reset derives the serial address from it, and the reset comes
  // before the form because initialize() shows the values it finds. What ui has recorded is not
  // cleared.
  void open(uint32_t capacity = 0x10000) {
    part.capacity = capacity;
    resetOfflineSettings(settings, part);
    form = std::make_unique<OfflineModeForm>(settings, capacity, ui);
    form->initialize();
  }
  // Built from iterators so that zero bytes inside the field survive; the result has the full
  // length of the field.
  std::string serialBytes() const { return std::string(settings.serialString.begin(), settings.serialString.end()); }
};

TEST_F(OfflineForm, OpensWithTheTop16BytesOfTheFlashAndEverythingOff) {
  open();
  // The highest start is 0x10000 - 16 = 0xFFF0, and the end field shows the start plus 15.
  EXPECT_EQ(form->startAddressText, "0000FFF0");
  EXPECT_EQ(form->endAddressText, "0000FFFF");
  EXPECT_EQ(form->serialNumberText, "00000000");
  EXPECT_EQ(form->maxCounterText, "0");
  EXPECT_EQ(form->highestStartAddress(), 0xFFF0u);
  EXPECT_FALSE(form->serialFieldsEnabled());
  EXPECT_EQ(settings.serialAddress, 0xFFF0u);
  EXPECT_EQ(settings.serialFlags, 0);
  EXPECT_EQ(serialBytes(), std::string("\0           ", 12));  // the empty edit wrote its zero byte
  EXPECT_TRUE(ui.beeps.empty());
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(OfflineForm, StartAddressRulesRoundAtEightDigitsAndCapAtTheHighest) {
  struct Case {
    const char* typed;
    const char* shown;
    uint32_t address;
    const char* end;
    bool beep;
  };
  // Rounding goes down to a multiple of 4: 0x1233 becomes 0x1230, and the end follows as 0x1230 +
  // 15 = 0x123F. With only four digits typed the same value is kept, giving the end 0x1242. 0xFFF4
  // is already a multiple of 4 and is changed only because it lies above 0xFFF0.
  const std::vector<Case> cases = {
      {"0000FFF1", "0000FFF0", 0xFFF0, "0000FFFF", true},   // 8 digits: rounded at once
      {"00001233", "00001230", 0x1230, "0000123F", true},
      {"1233", "1233", 0x1233, "00001242", false},          // fewer digits: left for OK
      {"00001234", "00001234", 0x1234, "00001243", false},
      {"0000FFF4", "0000FFF0", 0xFFF0, "0000FFFF", true},   // above the highest start
      {"FFFFFFFF", "0000FFF0", 0xFFF0, "0000FFFF", true},
      {"", "", 0, "0000000F", false},                       // does not scan: 0
  };
  for (const Case& c : cases) {
    open();
    form->onStartAddressChanged(c.typed);
    EXPECT_EQ(form->startAddressText, c.shown) << c.typed;
    EXPECT_EQ(settings.serialAddress, c.address) << c.typed;
    EXPECT_EQ(form->endAddressText, c.end) << c.typed;
    EXPECT_EQ(ui.beeps.size(), c.beep ? 1u : 0u) << c.typed;
    if (c.beep) {
      EXPECT_EQ(ui.beeps.back(), Sound::Error);
    }
    // ui outlives the form that open() replaces, so a beep left here would be counted in the next
    // case.
    ui.beeps.clear();
  }
}

TEST_F(OfflineForm, OkRoundsAnAddressNotAMultipleOfFourAndStaysOpenOnce) {
  open();
  // Four digits, so the change handler leaves the odd address alone and the rounding falls to
  // onOk().
  form->onStartAddressChanged("FFE3");
  // The first OK corrects 0xFFE3 to 0xFFE0, beeps and refuses to close, so the user sees the
  // changed value. The second finds a multiple of 4 and closes without another beep.
  EXPECT_FALSE(form->onOk());
  EXPECT_EQ(form->startAddressText, "0000FFE0");
  EXPECT_EQ(settings.serialAddress, 0xFFE0u);
  EXPECT_EQ(ui.beeps, std::vector<Sound>{Sound::Error});
  EXPECT_TRUE(form->onOk());
  EXPECT_EQ(ui.beeps.size(), 1u);
}

TEST_F(OfflineForm, CounterAboveTheLimitPromptsBecomes65530AndBeeps) {
  open();
  form->onMaxCounterChanged("1234");
  EXPECT_EQ(settings.maxCounter, 1234);
  EXPECT_TRUE(ui.boxes.empty());

  // Above the limit of 65530, so the text and the stored value are both replaced, unlike the input
  // that is no number below, where the text stays as typed.
  form->onMaxCounterChanged("70000");
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].box.text, kCounterOutOfRange);
  EXPECT_EQ(form->maxCounterText, "65530");
  EXPECT_EQ(settings.maxCounter, 65530);
  EXPECT_EQ(ui.beeps, std::vector<Sound>{Sound::Error});

  form->onMaxCounterChanged("99999999999999999999");  // past 32 bits as well
  EXPECT_EQ(settings.maxCounter, 65530);
  EXPECT_EQ(form->maxCounterText, "65530");

  form->onMaxCounterChanged("12a");  // no number: the held value stays
  EXPECT_EQ(ui.boxes.back().box.text, kCounterNotANumber);
  EXPECT_EQ(settings.maxCounter, 65530);
  EXPECT_EQ(form->maxCounterText, "12a");
}

TEST_F(OfflineForm, SerialStringIsTwelveAnsiBytesAndAShorterOneEndsInOneZero) {
  open();
  form->onSerialStringChanged("ABCDEFGHIJKL");
  EXPECT_EQ(serialBytes(), "ABCDEFGHIJKL");  // exactly 12: no zero byte
  form->onSerialStringChanged("XY");
  // Writes X, Y and one zero, three bytes in all, so D to L remain from the earlier string. The
  // explicit length of 12 keeps the literal from ending at its zero.
  EXPECT_EQ(serialBytes(), std::string("XY\0DEFGHIJKL", 12));  // later bytes keep what they held
  form->onSerialStringChanged("\xC3\xA9t\xC3\xA9");  // "été" in code page 1252: 3 bytes
  // The two-byte UTF-8 letters become one byte each, so the zero lands at index 3 and overwrites
  // the D, while E to L still remain.
  EXPECT_EQ(serialBytes(), std::string("\xE9t\xE9\0EFGHIJKL", 12));
}

// Enable is bit 0 and auto-increment is bit 1, and each box changes only its own bit: 1, then 3,
// then 2 once enable is cleared. Auto-increment therefore stays set while the fields are disabled.
TEST_F(OfflineForm, CheckBoxesDriveTheFlagsAndTheFieldsAndHexScansTheNumber) {
  open();
  form->onSerialEnableClicked(true);
  EXPECT_TRUE(form->serialFieldsEnabled());
  EXPECT_EQ(settings.serialFlags, 1);
  form->onAutoIncrementClicked(true);
  EXPECT_EQ(settings.serialFlags, 3);
  form->onSerialEnableClicked(false);
  EXPECT_FALSE(form->serialFieldsEnabled());
  EXPECT_EQ(settings.serialFlags, 2);
  form->onSerialNumberChanged("00ABCDEF");
  EXPECT_EQ(settings.serialNumber, 0xABCDEFu);
  EXPECT_EQ(scanHex("zz"), 0u);
  EXPECT_EQ(hexField(0xBEEF), "0000BEEF");
}

TEST_F(OfflineForm, SmallPartsKeepTheAddressInsideThePart) {
  // Eight bytes are fewer than the 16 of the serial field, so capacity minus 16 would fall below
  // zero; the highest start is held at 0 instead. The end field still shows the start plus 15.
  open(8);
  EXPECT_EQ(form->highestStartAddress(), 0u);
  EXPECT_EQ(settings.serialAddress, 0u);
  EXPECT_EQ(form->endAddressText, "0000000F");
}

// ---- Update Programmer against brisa-sim ------------------------------------

// ICE_Read_Data of the library, with a byte of the read-back flipped when a
// test asks for a verify difference.
IceReadDataFn g_realRead = nullptr;
// The hook below is a plain C function with no context argument, so its state has to be global.
// SetUp sets both variables again for each test.
bool g_corruptRead = false;
extern "C" int corruptingRead(int command, unsigned char* buffer, int zero, int length) {
  int r = g_realRead(command, buffer, zero, length);
  // Flips one bit in the last byte of a successful read, leaving the stored job itself untouched.
  // The length test keeps the index from becoming -1.
  if (r == 0 && g_corruptRead && length > 0) buffer[length - 1] ^= 0x01;
  return r;
}

struct CountingView : ProgrammerView {
  std::vector<int> progress;
  int repaints = 0;
  void drawProgress(int percent) override { progress.push_back(percent); }
  void repaint() override { ++repaints; }
};

class UpdateProgrammer : public ::testing::Test {
 protected:
  // Loaded once for the whole suite and shared by its tests. SetUp asserts it, so a failed load is
  // reported by each test instead of crashing in bind().
  static std::unique_ptr<Module> library;
  std::unique_ptr<brisa::testing::SimRun> sim;
  // The process id keeps test processes running at the same time on separate settings paths. Must
  // stay above settings, whose initializer uses it.
  fs::path dir = fs::temp_directory_path() / ("tolvar-offline-" + std::to_string(getpid()));
  Settings settings{dir / "Tolvar_Programmer.ini"};
  ScriptedUi ui;
  hexedit::HexEditModel hex;
  CountingView view;
  VirtualClock clock;
  AdapterDriver driver;
  std::unique_ptr<Programmer> programmer;
  std::vector<int> prompts;  // the firmware prompts shown, by mode
  // What the dialog does: set fields, then OK (true) or Cancel (false).
  std::function<bool(OfflineModeForm&)> dialog = [](OfflineModeForm&) { return true; };

  static void SetUpTestSuite() {
    uint32_t error = 0;
    library = Module::load(fs::path(TOLVAR_BIN_DIR) / libraryFileName("M0Plus_Brisa"), &error);
  }
  void SetUp() override {
    ASSERT_TRUE(library) << "driver library not built";
    driver = AdapterDriver::bind(*library);
    AdapterEntryPoints entry = driver.entryPoints();
    // The real read function has to be saved before the table entry is replaced, since the hook
    // calls through it. The driver is then rebuilt from the altered table with the HID and ICE
    // records it was bound with.
    g_realRead = entry.readData;
    g_corruptRead = false;
    entry.readData = corruptingRead;
    driver = AdapterDriver(entry, driver.hidRecord(), driver.iceRecord());
    programmer = std::make_unique<Programmer>(ui, settings, hex);
    programmer->view = &view;
    programmer->initialize({});
    OfflineModeServices s;
    s.driver = &driver;
    s.clock = &clock;
    s.showPrompt = [this](int mode) { prompts.push_back(mode); };
    // Stands in for the modal dialog: the form is initialized, then the test's script runs on it.
    // The script is looked up through this at the time of the click, so a test can replace dialog
    // after SetUp.
    s.askSettings = [this](OfflineModeForm& form) {
      form.initialize();
      return dialog(form);
    };
    installOfflineMode(*programmer, s);
  }
  void TearDown() override {
    // Disconnects first, so that a handle a test left open is closed while the simulator still
    // exists.
    driver.disconnect();
    sim.reset();
  }
  // The new simulator is constructed before the assignment destroys the old one, so a test that
  // restarts it resets sim first to avoid having two at once.
  void startSim(brisa::sim::Config config = {}) { sim = std::make_unique<brisa::testing::SimRun>(config); }
  std::vector<uint8_t> stored(bool header) const {
    return sim->server->inspect([header](const brisa::sim::Adapter& a) {
      return header ? a.target().offlineHeader : a.target().offlineCode;
    });
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (const auto& b : ui.boxes) t.push_back(b.box.text);
    return t;
  }
  void click() { programmer->onButton(kIdUpdateProgrammer); }
  // The firmware checks so far: each waits its half second first.
  size_t firmwareChecks() const {
    // Recognizes a check by the length of its sleep. The log grows over the whole test, so a loop
    // over cases has to compare against a count taken before the click.
    auto sleeps = clock.sleeps();
    return size_t(std::count(sleeps.begin(), sleeps.end(), kDetectWaitMs));
  }
};
std::unique_ptr<Module> UpdateProgrammer::library;

TEST_F(UpdateProgrammer, StoresHeaderAndCodeVerifiesAndReportsOk) {
  startSim();
  std::vector<uint8_t> code = pattern(300, 7);
  hex.setData(code);
  programmer->codeFilePath = "/home/user/app.bin";
  // The start address is left at its default, a multiple of 4, so onOk() closes at the first call.
  // The counter of 70000 is what puts the first box before the final one.
  dialog = [](OfflineModeForm& f) {
    f.onMaxCounterChanged("70000");
    f.onSerialEnableClicked(true);
    f.onSerialStringChanged("LOT-42");
    f.onSerialNumberChanged("1000");
    return f.onOk();
  };
  click();
  EXPECT_EQ(texts(), (std::vector<std::string>{kCounterOutOfRange, "Update Programmer ok !"}));
  EXPECT_EQ(ui.boxes.back().box.caption, "Pass !");
  EXPECT_EQ(ui.boxes.back().box.icon, Icon::Information);
  EXPECT_EQ(firmwareChecks(), 1u);
  EXPECT_TRUE(prompts.empty());
  EXPECT_EQ(stored(false), code);
  std::vector<uint8_t> h = stored(true);
  ASSERT_EQ(h.size(), 69u + programmer->currentPart.optionByteCount);
  // Comparing with a header from the same builder shows that the bytes arrived unchanged. The
  // fixed values below also show that the dialog's edits reached it; "1000" is read as hex.
  EXPECT_EQ(h, buildOfflineHeader(programmer->currentPart, programmer->project.offlineSettings, code));
  EXPECT_EQ(le(h, 61, 2), 65530u);
  EXPECT_EQ(h[36], 1);
  EXPECT_EQ(le(h, 53, 4), 0x1000u);
  EXPECT_EQ(programmer->currentPart.codeChecksum, byteSum16(code));
  EXPECT_EQ(programmer->currentPart.codeSize, 300u);
  EXPECT_EQ(programmer->operationBusy, 0);
  // A finished run leaves the path pane empty, while one stopped by the firmware check keeps the
  // path, as the next test expects.
  EXPECT_EQ(programmer->panes[kIdPanePath], "");
  EXPECT_EQ(driver.handle(), 0u);  // closed
  EXPECT_EQ(view.progress.back(), -1);
  EXPECT_TRUE(sim->server->complaints().empty());
}

TEST_F(UpdateProgrammer, EndPathsBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    bool plugged, firmware, ok;
    size_t codeBytes;
    std::vector<std::string> boxes;
    size_t checks;
  };
  // The last column shows how far a run gets: a missing adapter ends it before the firmware wait,
  // the other cases after it. No case may store a header or code.
  const std::vector<Case> cases = {
      {"adapter absent", false, true, true, 16, {"Brisa is not exist !"}, 0},
      {"firmware differs", true, false, true, 16, {}, 1},
      {"dialog cancelled", true, true, false, 16, {}, 1},
      {"empty code buffer", true, true, true, 0, {"File size is zero !"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brisa::sim::Config config;
    if (!c.firmware) config.firmwareMinor = brisa::kFirmwareMinor + 1;
    startSim(config);
    if (!c.plugged) {
      sim->server->unplug();
      ASSERT_TRUE(sim->waitFor(0, false));
    }
    hex.setData(pattern(c.codeBytes, 1));
    programmer->codeFilePath = "/home/user/app.bin";
    // Captures the case by reference, which holds because cases outlives the loop and each round
    // installs its own script before clicking.
    dialog = [&c](OfflineModeForm&) { return c.ok; };
    const size_t checks = firmwareChecks();
    prompts.clear();
    ui.boxes.clear();
    click();
    EXPECT_EQ(texts(), c.boxes);
    EXPECT_EQ(firmwareChecks() - checks, c.checks);
    EXPECT_EQ(prompts, c.firmware ? std::vector<int>{} : std::vector<int>{0});
    EXPECT_EQ(programmer->operationBusy, 0);
    EXPECT_TRUE(stored(true).empty());
    EXPECT_TRUE(stored(false).empty());
    if (!c.boxes.empty()) {
      EXPECT_EQ(ui.boxes[0].box.icon, Icon::Error);
    }
    if (!c.firmware) {
      EXPECT_EQ(programmer->panes[kIdPanePath], "/home/user/app.bin");
    }
    driver.disconnect();
    sim.reset();
  }
}

TEST_F(UpdateProgrammer, FailuresOfTheAdapterEndWithTheFailedBox) {
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    bool offline;
    bool corrupt;
    std::vector<std::string> boxes;
    std::vector<Sound> beeps;
  };
  // A refused store or a difference shows its cause in a box of its own before the failed box. A
  // read-back that gets no data adds the cause as a second line of the failed box instead.
  const std::vector<Case> cases = {
      {"no off-line store", {}, false, false, {"Update Programmer failed !"}, {}},
      {"code refused", {"28:status:1"}, true, false, {"Checksum is not match !", "Update Programmer failed !"}, {}},
      // A verify that cannot read the job back says so: the job is not verified.
      {"read-back refused", {"33:refuse"}, true, false,
       {"Update Programmer failed !\n" + std::string(kStoredReadBackFailedText)}, {}},
      {"read-back unanswered", {"33:silent"}, true, false,
       {"Update Programmer failed !\n" + std::string(kStoredReadBackFailedText)}, {}},
      {"read-back differs", {}, true, true, {"Checksum failed !", "Update Programmer failed !"}, {Sound::Question}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brisa::sim::Config config;
    config.offline = c.offline;
    for (const auto& text : c.faults) {
      std::string error;
      // Asserted, so a mistyped fault ends the test with the parser's message instead of running
      // the case without its fault.
      auto f = brisa::sim::parseFault(text, &error);
      ASSERT_TRUE(f) << error;
      config.faults.push_back(*f);
    }
    startSim(config);
    hex.setData(pattern(200, 3));
    g_corruptRead = c.corrupt;
    ui.boxes.clear();
    ui.beeps.clear();
    click();
    EXPECT_EQ(texts(), c.boxes);
    EXPECT_EQ(ui.beeps, c.beeps);
    EXPECT_EQ(ui.boxes.back().box.caption, "Error !");
    EXPECT_EQ(programmer->operationBusy, 0);
    EXPECT_EQ(driver.handle(), 0u);
    sim.reset();
  }
}

TEST_F(UpdateProgrammer, AClickWhileBusyOrWhileAFirmwareUpdateRunsDoesNothing) {
  startSim();
  hex.setData(pattern(64, 9));
  programmer->operationBusy = 1;
  click();
  // The refused click must leave the flag at 1, because it belongs to the operation that set it.
  EXPECT_EQ(programmer->operationBusy, 1);
  programmer->operationBusy = 0;
  OfflineModeServices s;
  s.driver = &driver;
  s.clock = &clock;
  s.updateRunning = [] { return true; };
  EXPECT_FALSE(OfflineMode(*programmer, s).run());
  // Covers both refusals above: neither the busy click nor the run during an update got as far as
  // the firmware wait.
  EXPECT_EQ(firmwareChecks(), 0u);
  EXPECT_EQ(driver.handle(), 0u);

  // An update that owns the connection keeps it when the check fails.
  bool running = false;
  s.updateRunning = [&] { return running; };
  s.askSettings = [&](OfflineModeForm&) { return true; };
  sim.reset();
  brisa::sim::Config config;
  config.firmwareMinor = brisa::kFirmwareMinor + 1;
  startSim(config);
  OfflineMode mode(*programmer, s);
  auto job = mode.begin();
  ASSERT_TRUE(job);
  EXPECT_EQ(programmer->operationBusy, 1);
  running = true;
  FunctionSink none([](const OperationEvent&) {});
  OperationPorts ports;
  ports.driver = &driver;
  ports.clock = &clock;
  ports.sink = &none;
  // The same predicate that blocks a new run also tells the running job to leave the connection
  // open when it ends.
  ports.keepConnection = s.updateRunning;
  const OfflineModeResult result = runUpdateProgrammer(*job, ports);
  mode.end(*job, result);
  EXPECT_EQ(result.outcome, Outcome::FirmwareMismatch);
  // The failures in the test above end with handle 0; here the handle must survive the mismatch,
  // while end() still clears the busy flag. TearDown closes the connection.
  EXPECT_NE(driver.handle(), 0u);
  EXPECT_EQ(programmer->operationBusy, 0);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(stored(true).empty());
}

}  // namespace
}  // namespace tolvar::programmer
