// What the hidapi and libudev stand-ins share: the simulators they reach
// (HIDAPI_STANDIN_SOCKETS, separated as in BRISA_SIM_SOCKET) and which node
// stands for which identity of an adapter (hidraw<2i> application,
// hidraw<2i+1> loader).
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/brisa_protocol.h"
#include "platform/stream_socket.h"

namespace standin {

inline std::vector<std::string> split(const char* env) {
  return tolvar::net::splitEndpointList(env ? env : "", tolvar::net::endpointListSeparator());
}

inline std::vector<std::string> sockets() { return split(std::getenv("HIDAPI_STANDIN_SOCKETS")); }

inline bool loaderIdentity(uint16_t pid) { return pid == brisa::kPidIsp || pid == brisa::kPidIspAlt; }

// The node of simulator i's adapter in the identity pid: "hidraw<n>".
inline std::string nodeName(size_t socket, uint16_t pid) {
  return "hidraw" + std::to_string(2 * socket + (loaderIdentity(pid) ? 1 : 0));
}

}  // namespace standin
