// tolvar setup as a user runs it: install, status and uninstall on an IDE in
// a Wine prefix, and the firmware update against brisa-sim.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <functional>
#include <sstream>
#include <cstdio>

#include "common/firmware_update.h"
#include "sim/sim_server.h"
#include "tests/sim_transport.h"
#include "../unit/setup_fixtures.h"

namespace tolvar::setup {
namespace {

using namespace testing;

struct Result {
  // The exit code, or -1 when the command could not be started or a signal ended it.
  int status;
  std::string output;  // stdout and stderr
};

// The shell splits args as they stand, so callers quote their paths. The env text lands after the
// variable assignments and before the program, which lets it hold either another assignment or a
// wrapping command such as "timeout 20".
Result tolvarSetup(const std::string& args, const std::string& env = "") {
  std::string cmd = "TOLVAR_OPENER=true XDG_CONFIG_HOME=" + (fs::temp_directory_path() / "tolvar-setup-cli-xdg").string() +
                    " " + env + " '" + TOLVAR_BIN_DIR + "/tolvar' setup " + args + " 2>&1";
  Result r{-1, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  // Output is read to its end before pclose; closing the pipe earlier could end a program that is
  // still writing with SIGPIPE and spoil its status.
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Follows one prefix through its whole life: status before, install, status after, a second
// install, uninstall. TOOLS.INI is read before the first step, since the last checks compare
// against that text.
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
  // The two sections number their drivers separately, so the same driver is TDRV10 in one and
  // TDRV4 in the other, and each must be checked.
  EXPECT_NE(st.output.find("[ARMADS] driver registered as TDRV10"), std::string::npos) << st.output;
  EXPECT_NE(st.output.find("[ARM] driver registered as TDRV4"), std::string::npos) << st.output;
  EXPECT_NE(st.output.find("  Tolvar_Programmer: present\n  libHexEdit.so: present\n  libM0Plus_Brisa.so: present"),
            std::string::npos)
      << st.output;
  EXPECT_NE(st.output.find("Tools menu: entry 0 starts C:\\Keil_v5\\ARM\\zentrio\\M0Plus_Brisa\\Tolvar_Programmer (present)"),
            std::string::npos)
      << st.output;
  // The missing Windows build does not fail the install: it ends with 0 and only prints a note,
  // while status lists the file as missing.
  EXPECT_NE(st.output.find("M0Plus_Brisa.dll (the driver the IDE loads, a Windows build): missing"), std::string::npos)
      << st.output;
  EXPECT_NE(in.output.find("Installed into "), std::string::npos) << in.output;
  EXPECT_NE(in.output.find("note: TOOLS.INI names the debug driver M0Plus_Brisa.dll"), std::string::npos) << in.output;
  EXPECT_TRUE(fs::exists(mdk.driverFolder() / "Tolvar_Programmer"));

  // Installing over an install must succeed too. The single uninstall after it has to bring back
  // the first state, so the repeat may not add anything that uninstall leaves behind.
  Result again = tolvarSetup("install " + folder);
  EXPECT_EQ(again.status, 0) << again.output;
  Result out = tolvarSetup("uninstall " + folder);
  EXPECT_EQ(out.status, 0) << out.output;
  EXPECT_NE(out.output.find("Uninstalled from "), std::string::npos) << out.output;
  EXPECT_EQ(readText(mdk.prefix / "user.reg"), std::string(kUserRegHead) + kUserRegTail);
  EXPECT_EQ(readText(mdk.toolsIni()), original);
  EXPECT_FALSE(fs::exists(mdk.driverFolder()));
}

TEST(SetupCli, MissingToolsIniAndBadUsage) {
  MdkPrefix mdk("cli-bad");
  // This folder has no TOOLS.INI, which is a failed install with status 1; the malformed command
  // lines below end with 2.
  Result r = tolvarSetup("install --mdk '" + mdk.own.string() + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("TolvarSetup: Error code = 0x0002\nThe file cannot be found.\nCan't find \"Tools.ini\" in this path !"),
            std::string::npos)
      << r.output;
  // The empty entry runs setup with no verb at all, and "install --mdk" lacks the folder after the
  // option.
  for (const char* bad : {"", "install", "install --mdk", "frobnicate --mdk x", "firmware-update now"})
    EXPECT_EQ(tolvarSetup(bad).status, 2) << bad;
}

TEST(SetupCli, FirmwareUpdateAgainstTheSimulator) {
  struct Case {
    bool present;
    int status;
    const char* text;
    // Null means no fault and plain text output. A fault also switches the run to --json, so its
    // expected text is a piece of JSON.
    const char* fault = nullptr;
  } cases[] = {
      {true, 0, "Pass !: Brisa is upgraded !"},
      {false, 3, "Error !: Brisa reset to ISP fail !"},  // no adapter
      // The adapter refuses the image's data: the download is not told whole.
      {true, 4, "\"text\":\"Brisa is upgraded fail!\"", "data:refuse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault ? c.fault : c.text);
    brisa::sim::Config config;
    config.rejoinMs = 20;
    std::string why;
    // The parsed fault is dereferenced at once, so a text in the table must be one that parseFault
    // accepts.
    if (c.fault) config.faults.push_back(*brisa::sim::parseFault(c.fault, &why));
    brisa::sim::SimServer sim(config);
    sim.setLog([](const std::string&) {});
    ASSERT_EQ(sim.start(tolvar::test::simListenEndpoint(
                  (fs::temp_directory_path() / ("tolvar-setup-cli-" + std::to_string(getpid()))).string())),
              0u);
    const std::string socket = sim.socketPath();
    // Unplugging after the start leaves the simulator listening, so the update meets a missing
    // adapter and not a missing socket.
    if (!c.present) sim.unplug();
    Result r = tolvarSetup(c.fault ? "firmware-update --json" : "firmware-update", "BRISA_SIM_SOCKET='" + socket + "'");
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
    if (c.fault) {
      EXPECT_NE(r.output.find("\"step\":\"download\",\"done\":0,\"total\":"), std::string::npos) << r.output;
      // No download progress says every byte went.
      std::istringstream lines(r.output);
      // Compares the two numbers of each download line as text. In
      // {"step":"download","done":512,"total":2048} the key up to done's colon is 25 characters
      // and the one for total is 9, which leaves "512" and "2048". Equal texts would claim a
      // complete download that the adapter refused.
      for (std::string line; std::getline(lines, line);) {
        const size_t done = line.find("\"step\":\"download\",\"done\":");
        if (done == std::string::npos) continue;
        const size_t total = line.find(",\"total\":", done);
        ASSERT_NE(total, std::string::npos) << line;
        const std::string sent = line.substr(done + 25, total - done - 25);
        EXPECT_NE(sent, line.substr(total + 9, line.find('}', total) - total - 9)) << line;
      }
    } else if (c.present) {
      EXPECT_NE(r.output.find("download "), std::string::npos) << r.output;
      EXPECT_NE(r.output.find(std::string(fwu::kWaitLoaderText) + " (up to 30 s)"), std::string::npos) << r.output;
      EXPECT_TRUE(sim.complaints().empty());
    }
    // The endpoint's name depends only on the process id, so the next case listens at the same
    // place and this server has to stop first.
    sim.stop();
  }
}

TEST(SetupCli, AnInstallThatIsNotCompleteSaysWhatWasNotDoneAndFails) {
  MdkPrefix mdk("cli-half");
  // A plain file stands where a parent of the driver folder belongs, so the folder cannot be
  // created. Copying fails, and the menu entry is skipped because it would start a program that is
  // not there.
  writeText(mdk.mdk / "ARM" / "zentrio", "a file where the driver folder goes");
  const std::string folder = "--mdk '" + mdk.mdk.string() + "'";
  Result in = tolvarSetup("install " + folder);
  EXPECT_EQ(in.status, 1) << in.output;
  EXPECT_NE(in.output.find("tolvar setup install: not done: copying the driver files: cannot create"), std::string::npos)
      << in.output;
  EXPECT_NE(in.output.find("tolvar setup install: not done: adding the Tools-menu entry: skipped"), std::string::npos)
      << in.output;
  // The success line must be absent, so that a partial install does not read as a finished one.
  EXPECT_EQ(in.output.find("Installed into"), std::string::npos) << in.output;
  Result st = tolvarSetup("status " + folder);
  EXPECT_NE(st.output.find("Tolvar_Programmer: missing"), std::string::npos) << st.output;
  EXPECT_NE(st.output.find("Tools menu: no entry names the programmer"), std::string::npos) << st.output;
}

TEST(SetupCli, HostileFoldersAndToolsIniFilesEndWithAStatusAndAReasonInTime) {
  struct Case {
    const char* name;
    // Spoils a fresh prefix. The wrong kind of folder or TOOLS.INI gives status 2; a regular
    // TOOLS.INI that cannot be used gives 1.
    std::function<std::string(MdkPrefix&)> make;  // the folder to pass
    int status;
    std::string said;
  } cases[] = {
      {"missing folder", [](MdkPrefix& m) { return (m.root / "nowhere").string(); }, 2, "nowhere: does not exist"},
      {"folder is a file", [](MdkPrefix& m) { return m.toolsIni().string(); }, 2, "is a file, not a folder"},
      {"folder is a FIFO",
       [](MdkPrefix& m) {
         // Opening a FIFO for reading blocks until a writer comes, so the program has to look at
         // the kind of file before it opens one.
         mkfifo((m.root / "fifo").c_str(), 0644);
         return (m.root / "fifo").string();
       },
       2, "is a FIFO, not a folder"},
      {"folder is a device",
       [](MdkPrefix& m) {
         mknod((m.root / "dev").c_str(), S_IFCHR | 0644, makedev(1, 3));
         return (m.root / "dev").string();
       },
       2, "is a device, not a folder"},
      {"TOOLS.INI is a folder",
       [](MdkPrefix& m) {
         fs::remove(m.toolsIni());
         fs::create_directory(m.toolsIni());
         return m.mdk.string();
       },
       2, "TOOLS.INI: is a folder, not a file"},
      {"TOOLS.INI is a FIFO",
       [](MdkPrefix& m) {
         fs::remove(m.toolsIni());
         mkfifo(m.toolsIni().c_str(), 0644);
         return m.mdk.string();
       },
       2, "TOOLS.INI: is a pipe (FIFO), not a regular file"},
      {"TOOLS.INI is a device",
       [](MdkPrefix& m) {
         fs::remove(m.toolsIni());
         // On Linux, device 1,3 is /dev/null. Reading it ends at once like an empty file, yet the
         // answer expected here is the one for a device.
         mknod(m.toolsIni().c_str(), S_IFCHR | 0644, makedev(1, 3));
         return m.mdk.string();
       },
       2, "TOOLS.INI: is a device, not a regular file"},
      {"TOOLS.INI is empty",
       [](MdkPrefix& m) {
         writeText(m.toolsIni(), "");
         return m.mdk.string();
       },
       1, "not done: registering the driver: TOOLS.INI has neither an [ARMADS] nor an [ARM] section"},
      {"TOOLS.INI is garbage",
       [](MdkPrefix& m) {
         std::string junk;
         // The factor is odd, so each run of 256 bytes holds every value once (7, 138, 13, ...),
         // zero bytes and line ends included. Neighbours differ by 131 modulo 256, so "[A" cannot
         // occur and no section header appears by chance.
         for (int i = 0; i < 4096; ++i) junk += char((i * 131 + 7) & 0xFF);
         writeText(m.toolsIni(), junk);
         return m.mdk.string();
       },
       1, "not done: registering the driver: TOOLS.INI has neither an [ARMADS] nor an [ARM] section"},
      {"TOOLS.INI is unreadable",
       [](MdkPrefix& m) {
         fs::permissions(m.toolsIni(), fs::perms::none);
         return m.mdk.string();
       },
       1, "not done: reading "},
  };
  for (const auto& c : cases) {
    const std::string name = c.name;
    // Root reads any file, and only root makes device nodes.
    if (geteuid() == 0 ? name == "TOOLS.INI is unreadable" : name.find("device") != std::string::npos) continue;
    MdkPrefix mdk("cli-hostile");
    std::string folder = c.make(mdk);
    // Only a regular file is read here: reading the FIFO would block the test itself.
    std::string before = fs::is_regular_file(mdk.toolsIni()) ? readText(mdk.toolsIni()) : "";
    const std::string reg = readText(mdk.prefix / "user.reg");
    auto start = std::chrono::steady_clock::now();
    // timeout ends a hanging program after 20 s with status 124, which no case expects. The limit
    // of 15 s below already fails a run that is merely slow.
    Result r = tolvarSetup("install --mdk '" + folder + "'", "timeout 20");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.output;
    EXPECT_NE(r.output.find(c.said), std::string::npos) << c.name << "\n" << r.output;
    EXPECT_EQ(r.output.find("Installed into"), std::string::npos) << c.name << "\n" << r.output;
    if (fs::is_regular_file(mdk.toolsIni())) { EXPECT_EQ(readText(mdk.toolsIni()), before) << c.name; }
    // Whatever the reason, a failed install leaves the registry file as it was and creates no
    // driver folder.
    EXPECT_EQ(readText(mdk.prefix / "user.reg"), reg) << c.name;
    EXPECT_FALSE(fs::exists(mdk.driverFolder())) << c.name;
  }
}

}  // namespace
}  // namespace tolvar::setup
