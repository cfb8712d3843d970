// Stream sockets of the simulator transport (brisa-sim and its clients). An
// endpoint is named as BRISA_SIM_SOCKET names it: a Unix socket's path, or
// "tcp:HOST:PORT" (HOST a name, an IPv4 address or an IPv6 address in
// brackets). Implementations: platform/linux (BSD sockets, both kinds) and
// platform/win32 (Winsock, TCP only). Errors are system error codes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tolvar::net {

// A socket: a file descriptor, or a Winsock SOCKET (whose INVALID_SOCKET is
// also -1 in this type).
using SocketHandle = intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

struct Endpoint {
  enum class Kind { Unix, Tcp };
  Kind kind = Kind::Unix;
  std::string path;  // Unix
  std::string host;  // TCP, without brackets
  uint16_t port = 0;  // TCP; 0 when listening: the system picks one
};

// Reads an endpoint's name; false and *why set when a "tcp:" name lacks its
// host or a port of 0..65535, or the name is empty.
bool parseEndpoint(const std::string& text, Endpoint* out, std::string* why = nullptr);

// Splits a list of endpoints at separator. With ':' as the separator a
// "tcp:HOST:PORT" entry keeps its own colons (an IPv6 host in brackets
// too). Empty entries are dropped.
std::vector<std::string> splitEndpointList(const std::string& text, char separator);

// What separates the entries of BRISA_SIM_SOCKET on this system: ':' on
// Linux, ';' on Windows (whose paths hold ':' after the drive letter).
char endpointListSeparator();

// Where a simulator that this process starts for itself listens: the Unix
// socket unixPath where the system's programs use Unix sockets (Linux), else
// TCP on the loopback with a port the simulator picks and names in its
// greeting ("tcp:127.0.0.1:0", Windows).
std::string privateEndpoint(const std::string& unixPath);

// Listens on endpoint (a Unix socket: a stale socket file there is replaced,
// anything else there is left alone and kErrorFileExists returned). On
// success *listener is non-blocking and *boundName is the endpoint as clients
// name it, with the port the system picked for port 0.
uint32_t listenOn(const Endpoint& endpoint, SocketHandle* listener, std::string* boundName);
// A waiting client's connection, non-blocking; kNoSocket when none waits.
SocketHandle acceptClient(SocketHandle listener);
// Removes what listenOn left behind for boundName (a Unix socket's file).
void removeEndpoint(const std::string& boundName);

// Connects to the endpoint named by text (blocking socket). kNoSocket and
// *error set on failure; no one listening there is kErrorDeviceNotConnected.
SocketHandle connectTo(const std::string& text, uint32_t* error);

void closeSocket(SocketHandle socket);
// Ends both directions, so that a thread blocked on the socket returns.
void shutdownSocket(SocketHandle socket);

// Sends what the socket takes now without waiting: the bytes sent (0 when it
// takes none now), -1 when the peer is gone.
int64_t sendSome(SocketHandle socket, const uint8_t* data, size_t size);
// Sends all of it, waiting as needed; false when the peer is gone.
bool sendAll(SocketHandle socket, const uint8_t* data, size_t size);
// Waits at most waitMs (-1: for ever, 0: not at all) for bytes and takes
// what has come: the count (> 0), 0 when none came in time, -1 when the peer
// closed or the connection failed.
int64_t receiveSome(SocketHandle socket, uint8_t* data, size_t size, int waitMs);

// Ends a wait of pollSockets from another thread.
class Waker {
 public:
  virtual ~Waker() = default;
  virtual void ring() = 0;
  // The socket or descriptor pollSockets watches; takeRings() empties it.
  virtual SocketHandle handle() const = 0;
  virtual void takeRings() = 0;
};
// Null and *error set when the system gives none.
std::unique_ptr<Waker> makeWaker(uint32_t* error = nullptr);

struct PollEntry {
  SocketHandle socket = kNoSocket;
  bool wantWrite = false;
  // Set by pollSockets:
  bool readable = false;  // bytes, a connection to accept, or the peer's end
  bool writable = false;
  bool failed = false;  // the connection broke (a receive then gives -1)
};
// Waits at most timeoutMs (-1: for ever) until an entry is ready or waker
// rang (*woken set, rings taken). Returns false when the wait itself failed.
bool pollSockets(std::vector<PollEntry>& entries, int timeoutMs, Waker* waker, bool* woken);

}  // namespace tolvar::net
