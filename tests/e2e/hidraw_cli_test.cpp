// tolvar through the hidraw backend, as with a real adapter: the hidapi
// library is replaced by a stand-in that carries its calls to a simulated
// adapter in this process, and the report descriptors come from a sysfs tree
// in the test's folder. The simulator checks the reports as they travel on
// the USB wire, for a device without report ids and one that numbers them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_server.h"
#include "tests/e2e/tolvar_run.h"

namespace {

namespace fs = std::filesystem;

const std::string kBlink = std::string(TOLVAR_FIXTURES) + "/../../samples/blink.hex";
constexpr uint16_t kZr32k1aIndex = 43;

using tolvar::test::Outcome;

struct Descriptors {
  const char* name;
  bool numbered;
};

class HidrawCliTest : public ::testing::TestWithParam<Descriptors> {
 protected:
  void SetUp() override {
    // Short: the simulators' socket paths below it must fit a Unix socket address.
    static int test = 0;
    dir = fs::temp_directory_path() / ("tolvar-hidraw-" + std::to_string(getpid()) + "-" + std::to_string(test++));
    fs::remove_all(dir);
    fs::create_directories(dir / "dev");
  }
  void TearDown() override {
    for (auto& s : sims) s->stop();
    fs::remove_all(dir);
  }

  // Simulator i on the bus: its nodes hidraw<2i> (application) and
  // hidraw<2i+1> (loader) with their descriptors in the sysfs tree.
  brisa::sim::SimServer& addSim(brisa::sim::Config config = {}) {
    const size_t i = sims.size();
    config.partIndex = config.partIndex ? config.partIndex : kZr32k1aIndex;
    config.rejoinMs = 20;
    config.numberedReports = GetParam().numbered;
    const std::string suffix = GetParam().numbered ? "_ids.bin" : ".bin";
    const std::pair<size_t, std::string> nodes[] = {{2 * i, "adapter_descriptor"}, {2 * i + 1, "loader_descriptor"}};
    for (const auto& [n, descriptor] : nodes) {
      const fs::path device = dir / "sys/class/hidraw" / ("hidraw" + std::to_string(n)) / "device";
      fs::create_directories(device);
      fs::copy_file(fs::path(TOLVAR_FIXTURES) / "hid" / (descriptor + suffix), device / "report_descriptor");
      const fs::path node = dir / "dev" / ("hidraw" + std::to_string(n));
      fs::remove(node);
      std::ofstream(node).put('\0');
      fs::permissions(node, fs::perms::owner_read | fs::perms::owner_write);
    }
    sims.push_back(std::make_unique<brisa::sim::SimServer>(config));
    sims.back()->setLog([](const std::string&) {});
    const std::string socket = (dir / ("sim" + std::to_string(i) + ".sock")).string();
    EXPECT_EQ(sims.back()->start(socket), 0u);
    sockets += (sockets.empty() ? "" : ":") + socket;
    return *sims.back();
  }

  std::string node(size_t n) const { return (dir / "dev" / ("hidraw" + std::to_string(n))).string(); }

  Outcome tolvar(const std::vector<std::string>& args) {
    return tolvar::test::runTolvar(dir, args,
                                   {{"BRISA_SIM_SOCKET", std::nullopt},
                                    {"BRISA_ADAPTER", std::nullopt},
                                    {"LD_LIBRARY_PATH", std::string(TOLVAR_HIDAPI_STANDIN_DIR)},
                                    {"HIDAPI_STANDIN_SOCKETS", sockets},
                                    {"HIDAPI_STANDIN_DEV", (dir / "dev").string()},
                                    {"TOLVAR_TEST_SYSFS_ROOT", (dir / "sys").string()},
                                    {"XDG_RUNTIME_DIR", dir.string()},
                                    {"TMPDIR", dir.string()}});
  }

  std::vector<std::string> complaints(size_t i = 0) const { return sims[i]->complaints(); }

  fs::path dir;
  std::string sockets;
  std::vector<std::unique_ptr<brisa::sim::SimServer>> sims;
};

TEST_P(HidrawCliTest, ProgramAndFirmwareUpdateRunThroughTheHidrawBackend) {
  brisa::sim::Config old;
  old.firmwareMajor = 0x01;
  old.firmwareMinor = 0x10;
  brisa::sim::SimServer& sim = addSim(old);

  Outcome r = tolvar({"firmware", "--check"});
  EXPECT_EQ(r.status, 6) << r.err;  // the firmware query went over the wire and found the old firmware

  r = tolvar({"firmware", "--update"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Pass !: Brisa is upgraded !"), std::string::npos) << r.out;
  EXPECT_NE(sim.inspect([](const brisa::sim::Adapter& a) { return a.firmwareMajor(); }), 0x01);

  ASSERT_EQ(tolvar({"image", "--part", "ZR32K1A", "-o", (dir / "blink.bin").string(), kBlink}).status, 0);
  const std::string image = tolvar::test::slurp(dir / "blink.bin");
  r = tolvar({"program", kBlink, "--part", "ZR32K1A"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Pass !: Update Target ok !"), std::string::npos) << r.out;
  const auto flash = sim.inspect([](const brisa::sim::Adapter& a) { return a.target().flash; });
  EXPECT_EQ(std::string(flash.begin(), flash.begin() + long(image.size())), image);
  EXPECT_TRUE(complaints().empty()) << complaints().front();
}

TEST_P(HidrawCliTest, ANodeThatCannotBeOpenedIsNamedWithItsModeAndTheFix) {
  addSim();
  fs::permissions(node(0), fs::perms::none);
  Outcome r = tolvar({"program", kBlink, "--part", "ZR32K1A"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find(node(0) + " (----------"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("70-brisa-adapter.rules"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("sudo usermod -aG plugdev "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Troubleshooting: the adapter is there but cannot be opened"), std::string::npos) << r.err;
}

TEST_P(HidrawCliTest, AnAdapterThatLeavesMidBlockFailsTheRunCleanly) {
  brisa::sim::Config config;
  std::string why;
  config.faults.push_back(*brisa::sim::parseFault("25:drop:1024", &why));
  addSim(config);
  Outcome r = tolvar({"program", kBlink, "--part", "ZR32K1A"});
  EXPECT_GE(r.status, 1) << r.err;  // a failure status, not a signal (-1) or a hang
  EXPECT_LE(r.status, 6) << r.err;
  EXPECT_EQ(r.out.find("Update Target ok !"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Descriptors, HidrawCliTest,
                         ::testing::Values(Descriptors{"WithoutReportIds", false}, Descriptors{"WithReportIds", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
