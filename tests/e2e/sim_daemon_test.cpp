// The brisa-sim daemon as users start it: its command line, its device on
// the endpoint its greeting names (a Unix socket or a TCP port it picked),
// loud complaints on stderr, and a clean stop.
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
#include "tests/e2e/tolvar_run.h"
#include "tests/sim_transport.h"

// posix_spawn takes the child's environment as an argument. Passing environ hands the daemon this
// process's own, and POSIX leaves its declaration to the program.
extern char** environ;

namespace brisa {
namespace {

namespace fs = std::filesystem;

// Owns one brisa-sim process and the two files that take its stdout and stderr. A test that
// returns early from a failed ASSERT still ends its daemon, because the destructor stops and reaps
// a child that wait() has not reaped yet.
struct Daemon {
  pid_t pid = -1;
  fs::path out, err;

  explicit Daemon(std::vector<std::string> args) {
    static int n = 0;
    fs::path dir = fs::temp_directory_path();
    // The process ID keeps test processes that run at the same time apart, and the counter keeps
    // the daemons of one process apart: process 4711 gets "4711-0", then "4711-1".
    std::string tag = std::to_string(getpid()) + "-" + std::to_string(n++);
    out = dir / ("brisa-sim-out-" + tag);
    err = dir / ("brisa-sim-err-" + tag);
    std::string exe = std::string(TOLVAR_BIN_DIR) + "/brisa-sim";
    args.insert(args.begin(), exe);
    // These pointers lead into the strings of args, so args must not change between here and the
    // spawn. The null pointer ends the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn returns its error instead of setting errno, and pid is unspecified after a
    // failure. With -1 the destructor signals nothing.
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
  // Blocks until the daemon ends and gives its exit status, or -1 when a signal ended it. It sends
  // no signal itself, so a serving daemon needs SIGTERM first. Send that before this call: pid is
  // -1 afterwards, and kill() with -1 addresses every process the user may signal.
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
  // The endpoint its greeting ends with, once it has greeted ("" when it
  // does not within 4 s).
  std::string endpoint() const {
    // Reads the whole file again every 10 ms, up to 400 times. Only a line with its newline
    // counts, since a greeting still being written could give a shortened endpoint.
    for (int i = 0; i < 400; ++i) {
      const std::string text = read(out);
      if (const size_t end = text.find('\n'); end != std::string::npos) {
        const std::string line = text.substr(0, end);
        // The endpoint is what follows the last space, so it must hold no space itself. A line
        // without one is returned whole, because npos + 1 is 0.
        return line.substr(line.rfind(' ') + 1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }
};

// The options that make the daemon listen where this run's transport wants.
std::vector<std::string> listenOptions(const std::string& unixSocket) {
  // Gives one option or the other, as the daemon refuses both together with status 2.
  if (tolvar::test::simOverTcp()) return {"--listen", tolvar::test::simListenEndpoint(unixSocket)};
  return {"--socket", unixSocket};
}

// Each of these command lines makes the daemon end by itself, so wait() needs no signal: status 0
// for help, 2 for a command line it refuses.
TEST(SimDaemon, HelpAndBadOptions) {
  Daemon help({"--help"});
  EXPECT_EQ(help.wait(), 0);
  std::string text = Daemon::read(help.out);
  for (const char* option : {"--socket PATH", "--listen ENDPOINT", "tcp:HOST:PORT", "--firmware", "--identity",
                             "--part-index", "--voltage", "--no-offline", "--fault COMMAND:KIND[:VALUE]", "silent", "token", "status", "refuse", "drop", "slow"})
    EXPECT_NE(text.find(option), std::string::npos) << option;

  Daemon bad({"--socket", "never-created.sock", "--fault", "35:boom"});
  EXPECT_EQ(bad.wait(), 2);
  EXPECT_NE(Daemon::read(bad.err).find("unknown kind \"boom\""), std::string::npos);

  // Each row pairs a command line with a part of its message on stderr. Port 0 lies in the
  // accepted range, so the third row fails only for naming two endpoints.
  for (const auto& [args, why] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--listen", "tcp:127.0.0.1:70000"}, "needs a port from 0 to 65535"},
           {{"--listen", "tcp:127.0.0.1"}, "needs tcp:HOST:PORT"},
           {{"--listen", "tcp:127.0.0.1:0", "--socket", "x.sock"}, "--socket and --listen exclude each other"},
           {{"--identity", "0x0325"}, "--socket PATH or --listen ENDPOINT is required"}}) {
    Daemon d(args);
    EXPECT_EQ(d.wait(), 2) << why;
    EXPECT_NE(Daemon::read(d.err).find(why), std::string::npos) << Daemon::read(d.err);
  }
}

TEST(SimDaemon, ServesItsAdapterComplainsLoudlyAndStopsCleanly) {
  const std::string unixSocket =
      (fs::temp_directory_path() / ("brisa-daemon-" + std::to_string(getpid()) + ".sock")).string();
  std::vector<std::string> args = listenOptions(unixSocket);
  args.insert(args.end(), {"--identity", "0x030B", "--firmware", "1A.0C"});
  Daemon d(args);
  ASSERT_GT(d.pid, 0);
  const std::string socket = d.endpoint();
  if (tolvar::test::simOverTcp()) EXPECT_TRUE(socket.starts_with("tcp:127.0.0.1:")) << socket;
  else EXPECT_EQ(socket, unixSocket);
  auto backend = tolvar::simHidBackend(socket);
  std::vector<tolvar::HidDeviceInfo> list;
  // Asks up to 400 times with 10 ms between, about 4 s, and stops at the first list that is not
  // empty.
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
  // The report has the full ISP length, so its content is what gets refused. The complaint checked
  // below quotes its first two bytes, 0x00 and 0x77.
  std::vector<uint8_t> odd(kIspFeatureLength, 0);
  odd[1] = 0x77;
  EXPECT_NE(dev->setFeature(odd), 0u);
  dev.reset();

  // The daemon is reaped before its stderr and socket are checked: by then it has written all its
  // complaints and had its chance to remove the socket.
  kill(d.pid, SIGTERM);
  EXPECT_EQ(d.wait(), 0);
  EXPECT_NE(Daemon::read(d.err).find("unexpected report: feature report 0x00 0x77 in ISP mode"), std::string::npos)
      << Daemon::read(d.err);
  EXPECT_FALSE(fs::exists(unixSocket));
  EXPECT_TRUE(backend->enumerate().empty()) << socket << " still answers";
}

// tolvar programs the daemon's target through the endpoint the greeting
// names, as a user (or a Windows tolvar on another machine) would.
TEST(SimDaemon, TolvarProgramsThroughTheEndpointOfTheGreeting) {
  const fs::path dir = fs::temp_directory_path() / ("brisa-daemon-program-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    // The inner block ends the daemon's life before the folder that holds its Unix socket is
    // removed.
    Daemon d(listenOptions((dir / "sim.sock").string()));
    const std::string endpoint = d.endpoint();
    ASSERT_FALSE(endpoint.empty()) << Daemon::read(d.err);
    const std::string blink = std::string(TOLVAR_FIXTURES) + "/../../samples/blink.hex";
    // BRISA_ADAPTER is unset so that a value from the caller's environment cannot reach tolvar.
    tolvar::test::Outcome r = tolvar::test::runTolvar(
        dir, {"program", blink, "--part", "zr32k1a"}, {{"BRISA_SIM_SOCKET", endpoint}, {"BRISA_ADAPTER", std::nullopt}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Pass !: Update Target ok !"), std::string::npos) << r.out;
    kill(d.pid, SIGTERM);
    EXPECT_EQ(d.wait(), 0);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brisa
