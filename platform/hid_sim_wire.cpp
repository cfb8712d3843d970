// Frame I/O of the socket transport between the sim HID backend (and the
// tests' stand-ins) and brisa-sim.
#include "platform/hid_sim_wire.h"

namespace tolvar {

namespace simwire {

bool sendFrame(net::SocketHandle socket, const std::vector<uint8_t>& frame) {
  return net::sendAll(socket, frame.data(), frame.size());
}

// A stream socket may deliver a frame in pieces, so this loops until n bytes have arrived. A
// negative result fails the read even when part of the buffer is already filled.
static bool readFully(net::SocketHandle socket, uint8_t* p, size_t n) {
  while (n > 0) {
    const int64_t r = net::receiveSome(socket, p, n, -1);
    if (r < 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

bool receiveFrame(net::SocketHandle socket, uint8_t* type, std::vector<uint8_t>* payload) {
  uint8_t head[5];
  if (!readFully(socket, head, 4)) return false;
  uint32_t n = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
  // The length counts the type byte: 5 means a type and four payload bytes. Zero would make n - 1
  // wrap around in the resize below, and the upper bound must be checked before that allocation.
  if (n < 1 || n > kMaxFrame) return false;
  if (!readFully(socket, head + 4, 1)) return false;
  *type = head[4];
  payload->resize(n - 1);
  return readFully(socket, payload->data(), n - 1);
}

net::SocketHandle connectSocket(const std::string& endpoint, uint32_t* error) {
  return net::connectTo(endpoint, error);
}

}  // namespace simwire

}  // namespace tolvar
