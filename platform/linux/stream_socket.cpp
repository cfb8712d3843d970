// Stream sockets over BSD sockets: Unix-domain and TCP.
#include "platform/stream_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"

namespace tolvar::net {

char endpointListSeparator() { return ':'; }

std::string privateEndpoint(const std::string& unixPath) { return unixPath; }

namespace {

// False for an empty path and for one that leaves no room for the terminating NUL; the callers
// report both as kErrorFilenameExcedRange.
bool unixAddress(const std::string& path, sockaddr_un* addr) {
  *addr = sockaddr_un{};
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The addresses of a TCP endpoint; null and *error set when the host is unknown.
addrinfo* resolve(const Endpoint& endpoint, bool passive, uint32_t* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a fixed type getaddrinfo would list the same address once per socket type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  addrinfo* list = nullptr;
  const std::string port = std::to_string(endpoint.port);
  if (::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &list) != 0 || !list) {
    *error = kErrorInvalidName;
    return nullptr;
  }
  // The caller owns the list and releases it with freeaddrinfo.
  return list;
}

// Small frames go out at once.
void noDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string tcpName(const sockaddr_storage& addr) {
  char host[NI_MAXHOST] = "", port[NI_MAXSERV] = "";
  ::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), addr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in),
                host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
  const std::string h = addr.ss_family == AF_INET6 ? "[" + std::string(host) + "]" : std::string(host);
  return "tcp:" + h + ":" + port;
}

// Wakes a thread that sleeps in pollSockets. The eventfd holds a counter: ring() adds one, and
// takeRings() reads the whole count and resets it to zero, so three rings before the poller runs
// cause one wake-up.
class EventFdWaker : public Waker {
 public:
  explicit EventFdWaker(int fd) : fd_(fd) {}
  ~EventFdWaker() override { ::close(fd_); }
  void ring() override {
    uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }
  SocketHandle handle() const override { return fd_; }
  void takeRings() override {
    uint64_t n;
    (void)!::read(fd_, &n, sizeof n);
  }

 private:
  int fd_;
};

}  // namespace

// On success the caller owns the non-blocking listener; on failure neither output is written.
// boundName is the text to pass to removeEndpoint later.
uint32_t listenOn(const Endpoint& endpoint, SocketHandle* listener, std::string* boundName) {
  int fd = -1;
  if (endpoint.kind == Endpoint::Kind::Unix) {
    sockaddr_un addr;
    if (!unixAddress(endpoint.path, &addr)) return kErrorFilenameExcedRange;
    struct stat st{};
    // bind fails if the path exists, so a socket left there is removed first. lstat looks at a
    // symbolic link itself, which therefore counts as something other than a socket and is
    // refused.
    if (::lstat(endpoint.path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) return kErrorFileExists;  // never replace anything but a socket
      ::unlink(endpoint.path.c_str());
    }
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errorFromErrno(errno);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
      const uint32_t e = errorFromErrno(errno);
      ::close(fd);
      return e;
    }
    *boundName = endpoint.path;
  } else {
    uint32_t error = 0;
    addrinfo* list = resolve(endpoint, true, &error);
    if (!list) return error;
    error = kErrorInvalidName;
    // Stops at the first address that can be bound and listened on. If none can, error holds the
    // reason of the last failed bind or listen.
    for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
      fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
      if (fd < 0) continue;
      // Allows binding the port again while connections of an earlier run are still in TIME_WAIT.
      int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 16) != 0) {
        error = errno == EADDRINUSE ? kErrorAlreadyExists : errorFromErrno(errno);
        ::close(fd);
        fd = -1;
      }
    }
    ::freeaddrinfo(list);
    if (fd < 0) return error;
    // Asks the kernel for the address really bound: with port 0 it picks a free port, and the name
    // must show that one.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    *boundName = tcpName(bound);
  }
  *listener = fd;
  return 0;
}

SocketHandle acceptClient(SocketHandle listener) {
  // An accepted socket does not inherit the listener's flags on Linux, so they are given again. As
  // the listener does not block, kNoSocket can also mean that no client is waiting.
  const int fd = ::accept4(int(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return kNoSocket;
  noDelay(fd);  // fails harmlessly on a Unix socket
  return fd;
}

void removeEndpoint(const std::string& boundName) {
  Endpoint endpoint;
  // A TCP endpoint leaves nothing on disk, and text that does not parse is ignored.
  if (parseEndpoint(boundName, &endpoint) && endpoint.kind == Endpoint::Kind::Unix) ::unlink(endpoint.path.c_str());
}

SocketHandle connectTo(const std::string& text, uint32_t* error) {
  // Lets the code below write *error without asking for null each time.
  uint32_t dummy = 0;
  if (!error) error = &dummy;
  Endpoint endpoint;
  if (!parseEndpoint(text, &endpoint)) {
    *error = kErrorInvalidName;
    return kNoSocket;
  }
  // No one listening: the device is not there.
  auto refused = [](int e) { return e == ENOENT || e == ECONNREFUSED; };
  if (endpoint.kind == Endpoint::Kind::Unix) {
    sockaddr_un addr;
    if (!unixAddress(endpoint.path, &addr)) {
      *error = kErrorFilenameExcedRange;
      return kNoSocket;
    }
    // Blocking, unlike accepted sockets, so that connect returns with the final outcome. sendSome
    // and receiveSome ask for non-blocking behaviour per call and work with both kinds.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = errorFromErrno(errno);
      return kNoSocket;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      const int e = errno;
      ::close(fd);
      *error = refused(e) ? kErrorDeviceNotConnected : errorFromErrno(e);
      return kNoSocket;
    }
    return fd;
  }
  addrinfo* list = resolve(endpoint, false, error);
  if (!list) return kNoSocket;
  int fd = -1;
  *error = kErrorDeviceNotConnected;
  // Tries the addresses in turn, such as IPv6 and then IPv4 for one host name. *error follows the
  // last failed connect and is cleared once one succeeds.
  for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      const int e = errno;
      *error = refused(e) ? kErrorDeviceNotConnected : errorFromErrno(e);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(list);
  if (fd < 0) return kNoSocket;
  noDelay(fd);
  *error = 0;
  return fd;
}

void closeSocket(SocketHandle socket) {
  if (socket != kNoSocket) ::close(int(socket));
}

// Ends both directions but keeps the descriptor, so a thread blocked on the socket returns while
// the number cannot yet be reused. closeSocket is still needed afterwards.
void shutdownSocket(SocketHandle socket) { ::shutdown(int(socket), SHUT_RDWR); }

// Returns the bytes taken, which may be fewer than size, 0 when the send buffer is full, and -1
// when the connection failed. If 300 of 1000 are taken, the caller has to keep the other 700.
int64_t sendSome(SocketHandle socket, const uint8_t* data, size_t size) {
  for (;;) {
    const ssize_t n = ::send(int(socket), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

bool sendAll(SocketHandle socket, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::send(int(socket), data + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Reached on non-blocking sockets with a full buffer; the poll sleeps without a time limit
    // until there is room, instead of spinning.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{int(socket), POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Returns the bytes read, 0 when nothing has arrived, and -1 when the peer has closed or the
// socket failed. waitMs 0 does not wait at all, and a negative value waits without limit.
int64_t receiveSome(SocketHandle socket, uint8_t* data, size_t size, int waitMs) {
  if (waitMs != 0) {
    pollfd p{int(socket), POLLIN, 0};
    int ready;
    do ready = ::poll(&p, 1, waitMs);
    while (ready < 0 && errno == EINTR);
    if (ready < 0) return -1;
    if (ready == 0) return 0;
  }
  for (;;) {
    const ssize_t n = ::recv(int(socket), data, size, MSG_DONTWAIT);
    if (n > 0) return n;
    // recv reports the peer's close as 0, which here already means "nothing yet", so it becomes
    // -1. For the same reason size must be above zero.
    if (n == 0) return -1;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

std::unique_ptr<Waker> makeWaker(uint32_t* error) {
  // Non-blocking, so that takeRings returns at once even when nobody has rung.
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    if (error) *error = errorFromErrno(errno);
    return nullptr;
  }
  return std::make_unique<EventFdWaker>(fd);
}

bool pollSockets(std::vector<PollEntry>& entries, int timeoutMs, Waker* waker, bool* woken) {
  std::vector<pollfd> fds;
  fds.reserve(entries.size() + 1);
  // fds[i] belongs to entries[i]; the results are copied back by index, so the order must stay the
  // same. The waker goes last, where fds.back() finds it.
  for (const PollEntry& e : entries) fds.push_back({int(e.socket), short(POLLIN | (e.wantWrite ? POLLOUT : 0)), 0});
  if (waker) fds.push_back({int(waker->handle()), POLLIN, 0});
  if (woken) *woken = false;
  const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
  if (ready < 0) return errno == EINTR;
  for (size_t i = 0; i < entries.size(); ++i) {
    // A hang-up counts as readable, so that the caller's next receive fetches the remaining data
    // and then sees the close.
    entries[i].readable = fds[i].revents & (POLLIN | POLLHUP);
    entries[i].writable = fds[i].revents & POLLOUT;
    entries[i].failed = fds[i].revents & (POLLERR | POLLNVAL);
  }
  if (waker && fds.back().revents & POLLIN) {
    // The counter has to be emptied here, or the next poll would return at once for the same ring.
    waker->takeRings();
    if (woken) *woken = true;
  }
  return true;
}

}  // namespace tolvar::net
