// The simulator transport's endpoints: names read and lists split as
// BRISA_SIM_SOCKET gives them, and the sockets behind them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/errors.h"
#include "platform/stream_socket.h"

namespace tolvar::net {
namespace {

namespace fs = std::filesystem;

// With ':' as separator, the colons inside a TCP entry must not split it. In the third row
// "tcp:localhost:5000" stays whole, the empty piece between the two colons after it is dropped,
// and the next "tcp:" begins a new entry. Brackets protect the colons of an IPv6 host. With ';'
// neither these colons nor that of a drive letter matter.
TEST(Endpoints, ListsSplitAtTheSystemsSeparatorKeepingTcpEntriesWhole) {
  struct Case {
    std::string text;
    char separator;
    std::vector<std::string> entries;
  } cases[] = {
      {"/run/a.sock:/run/b.sock", ':', {"/run/a.sock", "/run/b.sock"}},
      {"tcp:127.0.0.1:5000", ':', {"tcp:127.0.0.1:5000"}},
      {"/run/a.sock:tcp:localhost:5000::tcp:10.0.0.2:0:/run/b.sock", ':',
       {"/run/a.sock", "tcp:localhost:5000", "tcp:10.0.0.2:0", "/run/b.sock"}},
      {"tcp:[::1]:5000:tcp:[fe80::1]:6000", ':', {"tcp:[::1]:5000", "tcp:[fe80::1]:6000"}},
      {"tcp:host", ':', {"tcp:host"}},  // left for parseEndpoint to refuse
      {"tcp:127.0.0.1:5000;tcp:[::1]:6000;;", ';', {"tcp:127.0.0.1:5000", "tcp:[::1]:6000"}},
      {"C:\\sim\\a.sock;tcp:127.0.0.1:1", ';', {"C:\\sim\\a.sock", "tcp:127.0.0.1:1"}},
      {"", ':', {}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitEndpointList(c.text, c.separator), c.entries) << c.text;
#ifdef _WIN32
  EXPECT_EQ(endpointListSeparator(), ';');
#else
  EXPECT_EQ(endpointListSeparator(), ':');
#endif
}

TEST(Endpoints, NamesReadAsUnixPathsOrTcpAddresses) {
  Endpoint e;
  // A name without the "tcp:" prefix is a Unix path, and it may be relative.
  ASSERT_TRUE(parseEndpoint("run/x.sock", &e));
  EXPECT_EQ(e.kind, Endpoint::Kind::Unix);
  EXPECT_EQ(e.path, "run/x.sock");
  ASSERT_TRUE(parseEndpoint("tcp:[::1]:65535", &e));
  EXPECT_EQ(e.kind, Endpoint::Kind::Tcp);
  // The brackets only mark where an IPv6 host ends, so they are not part of the stored host.
  EXPECT_EQ(e.host, "::1");
  EXPECT_EQ(e.port, 65535);
  ASSERT_TRUE(parseEndpoint("tcp:sim-host:0", &e));
  EXPECT_EQ(e.host, "sim-host");
  // Port 0 is valid here: a listener uses it to have the system pick a port.
  EXPECT_EQ(e.port, 0);
  // These include a missing host or port, trailing characters after the number, an unclosed
  // bracket, a negative port, and 65536, one more than a port can be.
  for (const char* bad : {"", "tcp:", "tcp:host", "tcp::5000", "tcp:host:65536", "tcp:host:5x", "tcp:[::1:5000",
                          "tcp:host:-1", "tcp:host:"}) {
    std::string why;
    EXPECT_FALSE(parseEndpoint(bad, &e, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

// Gives each test a directory named by process id, so test processes running at the same time do
// not share socket files. It is removed afterwards with whatever a test left in it.
class Sockets : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tolvar-sockets-" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(Sockets, TcpPortZeroIsNamedWithThePortPickedAndCarriesBytesBothWays) {
  Endpoint where;
  ASSERT_TRUE(parseEndpoint("tcp:127.0.0.1:0", &where));
  SocketHandle listener = kNoSocket;
  std::string name;
  ASSERT_EQ(listenOn(where, &listener, &name), 0u);
  Endpoint bound;
  // listenOn reports the address really bound. Parsing it again recovers the chosen port, which
  // where, still holding 0, does not show.
  ASSERT_TRUE(parseEndpoint(name, &bound)) << name;
  EXPECT_EQ(bound.host, "127.0.0.1");
  EXPECT_NE(bound.port, 0);

  // A second listener on the same port is refused.
  SocketHandle other = kNoSocket;
  std::string otherName;
  EXPECT_EQ(listenOn(bound, &other, &otherName), uint32_t(kErrorAlreadyExists));

  uint32_t error = 0;
  SocketHandle client = connectTo(name, &error);
  ASSERT_NE(client, kNoSocket) << error;
  // A listener becomes readable when a connection is waiting, so accepting only after the poll
  // means there is a client to take.
  std::vector<PollEntry> entries{{listener}};
  bool woken = false;
  ASSERT_TRUE(pollSockets(entries, 2000, nullptr, &woken));
  ASSERT_TRUE(entries[0].readable);
  SocketHandle server = acceptClient(listener);
  ASSERT_NE(server, kNoSocket);

  const uint8_t hello[] = {1, 2, 3};
  ASSERT_TRUE(sendAll(client, hello, sizeof hello));
  uint8_t got[8] = {};
  // receiveSome returns what has arrived, here 3 bytes, without filling the buffer of 8. Its other
  // results differ in meaning: 0 says that nothing came within the timeout, -1 that the peer has
  // closed. A caller must not take 0 for the end of the stream.
  EXPECT_EQ(receiveSome(server, got, sizeof got, 2000), 3);
  EXPECT_EQ(got[2], 3);
  EXPECT_EQ(receiveSome(server, got, sizeof got, 0), 0) << "nothing more has come";
  EXPECT_EQ(sendSome(server, hello, 2), 2);
  EXPECT_EQ(receiveSome(client, got, sizeof got, 2000), 2);

  closeSocket(client);
  EXPECT_EQ(receiveSome(server, got, sizeof got, 2000), -1) << "the peer's end";
  closeSocket(server);
  closeSocket(listener);
  // No one listens there now.
  EXPECT_EQ(connectTo(name, &error), kNoSocket);
  EXPECT_EQ(error, uint32_t(kErrorDeviceNotConnected));
}

TEST_F(Sockets, AUnixSocketReplacesOnlyAStaleSocket) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows transport is TCP only";
#endif
  const std::string file = (dir / "taken").string();
  // The temporary stream closes at the end of this statement, so the file exists with its contents
  // before listenOn meets it.
  std::ofstream(file) << "mine";
  SocketHandle listener = kNoSocket;
  std::string name;
  Endpoint where;
  ASSERT_TRUE(parseEndpoint(file, &where));
  // A regular file at the path may be someone's data, so listening fails and the file stays.
  EXPECT_EQ(listenOn(where, &listener, &name), uint32_t(kErrorFileExists));
  EXPECT_TRUE(fs::is_regular_file(file));

  ASSERT_TRUE(parseEndpoint((dir / "s.sock").string(), &where));
  ASSERT_EQ(listenOn(where, &listener, &name), 0u);
  closeSocket(listener);  // leaves the socket file behind, as a crash would
  // The same path works again although the socket file is still there, because nobody listens
  // behind it.
  ASSERT_EQ(listenOn(where, &listener, &name), 0u);
  EXPECT_EQ(name, where.path);
  closeSocket(listener);
  // Closing the listener does not delete its file; that takes this separate call.
  removeEndpoint(name);
  EXPECT_FALSE(fs::exists(where.path));
}

TEST_F(Sockets, AWakerEndsAPollOfAnotherThread) {
  auto waker = makeWaker();
  ASSERT_TRUE(waker);
  Endpoint where;
  ASSERT_TRUE(parseEndpoint("tcp:127.0.0.1:0", &where));
  SocketHandle listener = kNoSocket;
  std::string name;
  ASSERT_EQ(listenOn(where, &listener, &name), 0u);
  // The ring comes after 20 ms, normally while the poll below is already waiting.
  std::thread ringer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    waker->ring();
  });
  std::vector<PollEntry> entries{{listener}};
  bool woken = false;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(pollSockets(entries, 10000, waker.get(), &woken));
  ringer.join();
  // The poll ended because of the ring and not because of a client: woken is set and the listener
  // is not readable.
  EXPECT_TRUE(woken);
  EXPECT_FALSE(entries[0].readable);
  // Five seconds is half the poll's timeout, so a poll that merely ran out of time would fail
  // here, while a slow machine still has room.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The ring was taken: the next poll waits its time out.
  ASSERT_TRUE(pollSockets(entries, 0, waker.get(), &woken));
  EXPECT_FALSE(woken);
  closeSocket(listener);
}

}  // namespace
}  // namespace tolvar::net
