// Stream sockets over Winsock: TCP only (a Unix socket's path is refused
// with kErrorNotSupported).
#include "platform/stream_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "platform/errors.h"

namespace tolvar::net {

char endpointListSeparator() { return ';'; }

// Wine and older Windows lack AF_UNIX for its programs; TCP serves everywhere.
std::string privateEndpoint(const std::string&) { return "tcp:127.0.0.1:0"; }

namespace {

// Winsock is started once, on the first use, and left to the process's end.
bool startWinsock(uint32_t* error) {
  static std::once_flag once;
  static int result = 0;
  // Threads that come here together wait until the one call has finished, then read the same
  // result. A failed start is not tried again: later callers get kErrorNotReady as well.
  std::call_once(once, [] {
    WSADATA data;
    result = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (result != 0 && error) *error = kErrorNotReady;
  return result == 0;
}

SOCKET native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

// Folds Winsock's codes into the few the callers tell apart: peer unreachable, address taken,
// access denied, out of sockets or buffers, bad name. Other codes become kErrorGenFailure.
uint32_t errorFromWsa(int e) {
  switch (e) {
    case WSAECONNREFUSED:
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAETIMEDOUT:
      return kErrorDeviceNotConnected;
    case WSAEADDRINUSE:
      return kErrorAlreadyExists;
    case WSAEACCES:
      return kErrorAccessDenied;
    case WSAEMFILE:
    case WSAENOBUFS:
      return kErrorTooManyOpenFiles;
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
    case WSAEADDRNOTAVAIL:
      return kErrorInvalidName;
    default:
      return kErrorGenFailure;
  }
}

// The list may mix IPv4 and IPv6 addresses, which the callers try in turn. The caller frees it
// with freeaddrinfo; on failure there is nothing to free and *error is set, so error must not be
// null.
addrinfo* resolve(const Endpoint& endpoint, bool passive, uint32_t* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  addrinfo* list = nullptr;
  const std::string port = std::to_string(endpoint.port);
  if (::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &list) != 0 || !list) {
    *error = kErrorInvalidName;
    return nullptr;
  }
  return list;
}

void setBlocking(SOCKET s, bool blocking) {
  // FIONBIO takes nonzero for non-blocking, hence the inversion.
  u_long nonBlocking = blocking ? 0 : 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
}

// Turns off Nagle's algorithm, so a small message leaves at once instead of waiting for the
// acknowledgement of earlier data.
void noDelay(SOCKET s) {
  BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

std::string tcpName(const sockaddr_storage& addr) {
  char host[NI_MAXHOST] = "", port[NI_MAXSERV] = "";
  ::getnameinfo(reinterpret_cast<const sockaddr*>(&addr),
                addr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in), host, sizeof host, port,
                sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
  const std::string h = addr.ss_family == AF_INET6 ? "[" + std::string(host) + "]" : std::string(host);
  return "tcp:" + h + ":" + port;
}

// Rings by sending itself a datagram on the loopback: WSAPoll waits on
// sockets only.
class DatagramWaker : public Waker {
 public:
  // Takes over the socket, which makeWaker has connected to its own address; that is why ring()
  // can send without naming a destination.
  explicit DatagramWaker(SOCKET s) : socket_(s) {}
  ~DatagramWaker() override { ::closesocket(socket_); }
  void ring() override {
    const char one = 1;
    ::send(socket_, &one, 1, 0);
  }
  SocketHandle handle() const override { return static_cast<SocketHandle>(socket_); }
  void takeRings() override {
    char buffer[64];
    // Empties the queue, so several rings count as one wake-up. The socket must be non-blocking,
    // or the recv after the last datagram would hang.
    while (::recv(socket_, buffer, sizeof buffer, 0) > 0) {
    }
  }

 private:
  SOCKET socket_;
};

}  // namespace

// Listens on the first resolved address that can be bound. With port 0 the system picks the port,
// and boundName tells which. The outputs are written only on success.
uint32_t listenOn(const Endpoint& endpoint, SocketHandle* listener, std::string* boundName) {
  if (endpoint.kind != Endpoint::Kind::Tcp) return kErrorNotSupported;
  uint32_t error = 0;
  if (!startWinsock(&error)) return error;
  addrinfo* list = resolve(endpoint, true, &error);
  if (!list) return error;
  error = kErrorInvalidName;
  SOCKET s = INVALID_SOCKET;
  for (addrinfo* a = list; a && s == INVALID_SOCKET; a = a->ai_next) {
    // Child processes do not inherit the socket; an inherited copy would keep the port in use
    // after this process closes its own.
    s = ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) continue;
    // A port another program holds is refused, not shared.
    BOOL exclusive = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    if (::bind(s, a->ai_addr, int(a->ai_addrlen)) != 0 || ::listen(s, 16) != 0) {
      // The error is read before closesocket, which may replace it. If no address works, the last
      // one recorded is returned.
      error = errorFromWsa(::WSAGetLastError());
      ::closesocket(s);
      s = INVALID_SOCKET;
    }
  }
  ::freeaddrinfo(list);
  if (s == INVALID_SOCKET) return error;
  // With a non-blocking listener, acceptClient returns at once even if the waiting client has gone
  // by then.
  setBlocking(s, false);
  sockaddr_storage bound{};
  int length = sizeof bound;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length);
  *boundName = tcpName(bound);
  *listener = static_cast<SocketHandle>(s);
  return 0;
}

// kNoSocket stands both for no client waiting and for a failed accept.
SocketHandle acceptClient(SocketHandle listener) {
  const SOCKET s = ::accept(native(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return kNoSocket;
  setBlocking(s, false);
  noDelay(s);
  return static_cast<SocketHandle>(s);
}

void removeEndpoint(const std::string&) {}

// Unlike acceptClient, this leaves the socket blocking, so both connect and later sends may wait.
// A null error is allowed and replaced by a local variable.
SocketHandle connectTo(const std::string& text, uint32_t* error) {
  uint32_t dummy = 0;
  if (!error) error = &dummy;
  Endpoint endpoint;
  if (!parseEndpoint(text, &endpoint)) {
    *error = kErrorInvalidName;
    return kNoSocket;
  }
  if (endpoint.kind != Endpoint::Kind::Tcp) {
    *error = kErrorNotSupported;
    return kNoSocket;
  }
  if (!startWinsock(error)) return kNoSocket;
  addrinfo* list = resolve(endpoint, false, error);
  if (!list) return kNoSocket;
  SOCKET s = INVALID_SOCKET;
  *error = kErrorDeviceNotConnected;
  for (addrinfo* a = list; a && s == INVALID_SOCKET; a = a->ai_next) {
    s = ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) continue;
    if (::connect(s, a->ai_addr, int(a->ai_addrlen)) != 0) {
      *error = errorFromWsa(::WSAGetLastError());
      ::closesocket(s);
      s = INVALID_SOCKET;
    }
  }
  ::freeaddrinfo(list);
  if (s == INVALID_SOCKET) return kNoSocket;
  noDelay(s);
  *error = 0;
  return static_cast<SocketHandle>(s);
}

void closeSocket(SocketHandle socket) {
  if (socket != kNoSocket) ::closesocket(native(socket));
}

// Ends both directions but keeps the handle, which still has to go to closeSocket.
void shutdownSocket(SocketHandle socket) { ::shutdown(native(socket), SD_BOTH); }

// Returns the bytes taken, which may be fewer than size, 0 when the send buffer is full, and -1 on
// failure.
int64_t sendSome(SocketHandle socket, const uint8_t* data, size_t size) {
  // Sockets of the server are non-blocking (acceptClient).
  const int n = ::send(native(socket), reinterpret_cast<const char*>(data), int(size), 0);
  if (n >= 0) return n;
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

// Works on blocking and non-blocking sockets. Of 1000 bytes, send may take 600; when the buffer is
// full the loop waits, without a time limit, until the other 400 can go. After false, part of the
// data may already have been sent.
bool sendAll(SocketHandle socket, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const int n = ::send(native(socket), reinterpret_cast<const char*>(data + done), int(size - done), 0);
    if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) {
      WSAPOLLFD p{native(socket), POLLWRNORM, 0};
      ::WSAPoll(&p, 1, -1);
      continue;
    }
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Returns 0 when nothing came within waitMs and -1 when the connection failed or the peer closed
// it. recv reports an orderly close as 0, so that case is turned into -1 to stay distinct from a
// quiet line.
int64_t receiveSome(SocketHandle socket, uint8_t* data, size_t size, int waitMs) {
  WSAPOLLFD p{native(socket), POLLRDNORM, 0};
  const int ready = ::WSAPoll(&p, 1, waitMs);
  if (ready < 0) return -1;
  if (ready == 0) return 0;
  const int n = ::recv(native(socket), reinterpret_cast<char*>(data), int(size), 0);
  if (n > 0) return n;
  if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) return 0;
  return -1;
}

std::unique_ptr<Waker> makeWaker(uint32_t* error) {
  uint32_t dummy = 0;
  if (!error) error = &dummy;
  if (!startWinsock(error)) return nullptr;
  SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    *error = errorFromWsa(::WSAGetLastError());
    return nullptr;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof addr;
  // The order matters: bind with port 0 gets a free port, getsockname reads it into addr, and
  // connect then makes the socket its own peer. Being connected, it receives only datagrams from
  // that address.
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *error = errorFromWsa(::WSAGetLastError());
    ::closesocket(s);
    return nullptr;
  }
  // takeRings relies on this to stop once the queue is empty.
  setBlocking(s, false);
  return std::make_unique<DatagramWaker>(s);
}

// Fills in the flags of each entry. False means that WSAPoll failed; a timeout returns true with
// the flags cleared.
bool pollSockets(std::vector<PollEntry>& entries, int timeoutMs, Waker* waker, bool* woken) {
  std::vector<WSAPOLLFD> fds;
  fds.reserve(entries.size() + 1);
  for (const PollEntry& e : entries)
    fds.push_back({native(e.socket), short(POLLRDNORM | (e.wantWrite ? POLLWRNORM : 0)), 0});
  // The waker goes last, so fds[i] still belongs to entries[i] and fds.back() is the waker.
  if (waker) fds.push_back({native(waker->handle()), POLLRDNORM, 0});
  if (woken) *woken = false;
  const int ready = ::WSAPoll(fds.data(), ULONG(fds.size()), timeoutMs);
  if (ready < 0) return false;
  for (size_t i = 0; i < entries.size(); ++i) {
    // A hang-up counts as readable, so that the caller's next read discovers the closing.
    entries[i].readable = fds[i].revents & (POLLRDNORM | POLLHUP);
    entries[i].writable = fds[i].revents & POLLWRNORM;
    entries[i].failed = fds[i].revents & (POLLERR | POLLNVAL);
  }
  if (waker && (fds.back().revents & POLLRDNORM)) {
    // The rings are taken before the caller acts on them, so one sent afterwards wakes the next
    // poll.
    waker->takeRings();
    if (woken) *woken = true;
  }
  return true;
}

}  // namespace tolvar::net
