// Frame I/O of the socket transport between the sim HID backend (and the
// tests' hidapi stand-in) and brisa-sim.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/hid_sim_wire.h"

namespace tolvar {

namespace simwire {

// Bytes go out exactly as given, so the length prefix and type byte that receiveFrame expects must
// already be in the vector. MSG_NOSIGNAL turns a write to a closed peer into a false return
// instead of a SIGPIPE.
bool sendFrame(int fd, const std::vector<uint8_t>& frame) {
  size_t done = 0;
  while (done < frame.size()) {
    ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

static bool readFully(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    // Zero means the peer has closed; with bytes still owed that is a failure like an error.
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

bool receiveFrame(int fd, uint8_t* type, std::vector<uint8_t>* payload) {
  uint8_t head[5];
  if (!readFully(fd, head, 4)) return false;
  // Little-endian, counting the type byte but not itself: 03 00 00 00 announces one type byte and
  // two payload bytes.
  uint32_t n = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
  // Checked before the resize: zero would wrap n - 1, and a huge length would be allocated unread.
  if (n < 1 || n > kMaxFrame) return false;
  if (!readFully(fd, head + 4, 1)) return false;
  *type = head[4];
  payload->resize(n - 1);
  return readFully(fd, payload->data(), n - 1);
}

int connectSocket(const std::string& path, uint32_t* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The >= keeps room for the terminating NUL, which the memcpy copies too.
  if (path.size() >= sizeof(addr.sun_path)) {
    if (error) *error = kErrorFilenameExcedRange;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = errorFromErrno(errno);
    return -1;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    ::close(fd);
    // No simulator listening: the device is not there.
    if (error) *error = (e == ENOENT || e == ECONNREFUSED) ? kErrorDeviceNotConnected : errorFromErrno(e);
    return -1;
  }
  return fd;
}

}  // namespace simwire

}  // namespace tolvar
