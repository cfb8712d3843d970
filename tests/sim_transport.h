// The transport the simulator tests run over. CTest runs every test program
// that includes this once per entry of its transport table
// (tests/CMakeLists.txt), telling it which in TOLVAR_TEST_SIM_TRANSPORT:
// "unix" (the default) or "tcp".
#pragma once
#include <cstdlib>
#include <string>

namespace tolvar::test {

inline bool simOverTcp() {
  const char* transport = std::getenv("TOLVAR_TEST_SIM_TRANSPORT");
  return transport && std::string(transport) == "tcp";
}

// Where a simulator of this test listens: the Unix socket's path it would
// use, or the loopback address with a port the system picks (a TCP endpoint
// is kept: a server started again there keeps its port). The endpoint
// clients then name is the server's socketPath() (or, for a brisa-sim
// process, the last word of its greeting).
inline std::string simListenEndpoint(const std::string& unixSocketPath) {
  if (!simOverTcp() || unixSocketPath.rfind("tcp:", 0) == 0) return unixSocketPath;
  return "tcp:127.0.0.1:0";
}

}  // namespace tolvar::test
