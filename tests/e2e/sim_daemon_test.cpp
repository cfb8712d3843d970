// The brisa-sim daemon as users start it: its command line, its device on
// the socket, loud complaints on stderr, and a clean stop.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "protocol/brisa_protocol.h"
#include "platform/hid_backend.h"

extern char** environ;

namespace brisa {
namespace {

namespace fs = std::filesystem;

struct Daemon {
  pid_t pid = -1;
  fs::path out, err;

  explicit Daemon(std::vector<std::string> args) {
    static int n = 0;
    fs::path dir = fs::temp_directory_path();
    std::string tag = std::to_string(getpid()) + "-" + std::to_string(n++);
    out = dir / ("brisa-sim-out-" + tag);
    err = dir / ("brisa-sim-err-" + tag);
    std::string exe = std::string(TOLVAR_BIN_DIR) + "/brisa-sim";
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Daemon() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    fs::remove(out);
    fs::remove(err);
  }
  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST(SimDaemon, HelpAndBadOptions) {
  Daemon help({"--help"});
  EXPECT_EQ(help.wait(), 0);
  std::string text = Daemon::read(help.out);
  for (const char* option : {"--socket PATH", "--firmware", "--identity", "--part-index", "--voltage", "--no-offline",
                             "--fault COMMAND:KIND[:VALUE]", "silent", "token", "status", "refuse", "drop", "slow"})
    EXPECT_NE(text.find(option), std::string::npos) << option;

  Daemon bad({"--socket", "never-created.sock", "--fault", "35:boom"});
  EXPECT_EQ(bad.wait(), 2);
  EXPECT_NE(Daemon::read(bad.err).find("unknown kind \"boom\""), std::string::npos);
}

TEST(SimDaemon, ServesItsAdapterComplainsLoudlyAndStopsCleanly) {
  std::string socket = (fs::temp_directory_path() / ("brisa-daemon-" + std::to_string(getpid()) + ".sock")).string();
  Daemon d({"--socket", socket, "--identity", "0x030B", "--firmware", "1A.0C"});
  ASSERT_GT(d.pid, 0);
  auto backend = tolvar::simHidBackend(socket);
  std::vector<tolvar::HidDeviceInfo> list;
  for (int i = 0; i < 400 && list.empty(); ++i) {
    list = backend->enumerate();
    if (list.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].productId, kPidIsp);
  EXPECT_EQ(list[0].featureReportLength, kIspFeatureLength);

  uint32_t error = 0;
  auto dev = backend->open(list[0].path, &error);
  ASSERT_TRUE(dev);
  std::vector<uint8_t> odd(kIspFeatureLength, 0);
  odd[1] = 0x77;
  EXPECT_NE(dev->setFeature(odd), 0u);
  dev.reset();

  kill(d.pid, SIGTERM);
  EXPECT_EQ(d.wait(), 0);
  EXPECT_NE(Daemon::read(d.err).find("unexpected report: feature report 0x00 0x77 in ISP mode"), std::string::npos)
      << Daemon::read(d.err);
  EXPECT_FALSE(fs::exists(socket));
}

}  // namespace
}  // namespace brisa
