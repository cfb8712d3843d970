// The simulator's socket side: a client may send any bytes. The server reads
// frames from them, answers what it understands, drops the client on a bad
// frame and keeps serving: after every input a fresh client still gets the
// device list.
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/hid_sim_wire.h"
#include "sim/sim_server.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

namespace wire = tolvar::simwire;

brisa::sim::SimServer& server() {
  static brisa::sim::SimServer* s = [] {
    brisa::sim::Config config;
    config.partIndex = 43;
    config.rejoinMs = 0;
    auto* sim = new brisa::sim::SimServer(config);  // serves until the process ends
    sim->setLog([](const std::string&) {});
    if (sim->start((tolvar::fuzz::scratchFolder() / "sim.sock").string()) != 0) std::abort();
    return sim;
  }();
  return *s;
}

int connectClient() {
  uint32_t error = 0;
  int fd = wire::connectSocket(server().socketPath(), &error);
  if (fd < 0) std::abort();
  return fd;
}

// Reads what the server sends until it closes or stays quiet for a while.
void drain(int fd) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) return;
    if (read(fd, buf, sizeof buf) <= 0) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input as the client's byte stream, sent in pieces the input chooses;
  // frames of the kinds the clients send are built from it too, so that the
  // length field is right often enough to reach the handlers.
  tolvar::fuzz::FuzzInput in(data, size);
  const bool framed = in.flag();
  int fd = connectClient();
  while (in.left()) {
    std::string piece = in.text(200);
    if (framed && !piece.empty()) {
      wire::Writer w{wire::Type(uint8_t(piece[0]))};
      w.raw(reinterpret_cast<const uint8_t*>(piece.data()) + 1, piece.size() - 1);
      piece.assign(reinterpret_cast<const char*>(w.frame().data()), w.frame().size());
    }
    if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
  }
  shutdown(fd, SHUT_WR);
  drain(fd);
  close(fd);

  // Still serving.
  fd = connectClient();
  if (!wire::sendFrame(fd, wire::Writer(wire::kEnumerate).frame())) std::abort();
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  if (!wire::receiveFrame(fd, &type, &payload) || type != wire::kDeviceList) std::abort();
  close(fd);
  return 0;
}
