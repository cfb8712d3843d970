// tolvar setup as a user runs it: install, status and uninstall on an IDE in
// a Wine prefix, and the firmware update against brisa-sim.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "sim/sim_server.h"
#include "../unit/setup_fixtures.h"

namespace tolvar::setup {
namespace {

using namespace testing;

struct Result {
  int status;
  std::string output;  // stdout and stderr
};

Result tolvarSetup(const std::string& args, const std::string& env = "") {
  std::string cmd = "TOLVAR_OPENER=true XDG_CONFIG_HOME=" + (fs::temp_directory_path() / "tolvar-setup-cli-xdg").string() +
                    " " + env + " '" + TOLVAR_BIN_DIR + "/tolvar' setup " + args + " 2>&1";
  Result r{-1, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(SetupCli, InstallStatusUninstallOnAnIdeInAWinePrefix) {
  MdkPrefix mdk("cli");
  const std::string original = readText(mdk.toolsIni());
  const std::string folder = "--mdk '" + mdk.mdk.string() + "'";

  Result st = tolvarSetup("status " + folder);
  EXPECT_EQ(st.status, 0) << st.output;
  EXPECT_NE(st.output.find("[ARMADS] driver not registered"), std::string::npos) << st.output;
  EXPECT_NE(st.output.find("Tools menu: no entry names the programmer"), std::string::npos) << st.output;

  Result in = tolvarSetup("install " + folder);
  EXPECT_EQ(in.status, 0) << in.output;
  st = tolvarSetup("status " + folder);
  EXPECT_NE(st.output.find("[ARMADS] driver registered as TDRV10"), std::string::npos) << st.output;
  EXPECT_NE(st.output.find("[ARM] driver registered as TDRV4"), std::string::npos) << st.output;
  EXPECT_NE(st.output.find("  Tolvar_Programmer: present\n  libHexEdit.so: present\n  libM0Plus_Brisa.so: present"),
            std::string::npos)
      << st.output;
  EXPECT_NE(st.output.find("Tools menu: entry 0 names the programmer"), std::string::npos) << st.output;
  EXPECT_TRUE(fs::exists(mdk.driverFolder() / "Tolvar_Programmer"));

  Result out = tolvarSetup("uninstall " + folder);
  EXPECT_EQ(out.status, 0) << out.output;
  EXPECT_EQ(readText(mdk.toolsIni()), original);
  EXPECT_FALSE(fs::exists(mdk.driverFolder()));
}

TEST(SetupCli, MissingToolsIniAndBadUsage) {
  MdkPrefix mdk("cli-bad");
  Result r = tolvarSetup("install --mdk '" + mdk.own.string() + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("TolvarSetup: Error code = 0x0002\nThe file cannot be found.\nCan't find \"Tools.ini\" in this path !"),
            std::string::npos)
      << r.output;
  for (const char* bad : {"", "install", "install --mdk", "frobnicate --mdk x", "firmware-update now"})
    EXPECT_EQ(tolvarSetup(bad).status, 2) << bad;
}

TEST(SetupCli, FirmwareUpdateAgainstTheSimulator) {
  struct Case {
    bool present;
    int status;
    const char* text;
  } cases[] = {
      {true, 0, "Pass !: Brisa is upgraded !"},
      {false, 1, "Error !: Brisa reset to ISP fail !"},
  };
  for (const auto& c : cases) {
    brisa::sim::Config config;
    config.rejoinMs = 20;
    brisa::sim::SimServer sim(config);
    sim.setLog([](const std::string&) {});
    const std::string socket = (fs::temp_directory_path() / ("tolvar-setup-cli-" + std::to_string(getpid()))).string();
    ASSERT_EQ(sim.start(socket), 0u);
    if (!c.present) sim.unplug();
    Result r = tolvarSetup("firmware-update", "BRISA_SIM_SOCKET='" + socket + "'");
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
    if (c.present) {
      EXPECT_NE(r.output.find("Firmware download: 100%"), std::string::npos) << r.output;
      EXPECT_TRUE(sim.complaints().empty());
    }
    sim.stop();
  }
}

}  // namespace
}  // namespace tolvar::setup
