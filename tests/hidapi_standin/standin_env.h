// What the hidapi and libudev stand-ins share: the simulators they reach
// (HIDAPI_STANDIN_SOCKETS, ':'-separated) and which node stands for which
// identity of an adapter (hidraw<2i> application, hidraw<2i+1> loader).
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/brisa_protocol.h"

namespace standin {

inline std::vector<std::string> split(const char* env) {
  std::vector<std::string> out;
  std::string all = env ? env : "";
  size_t at = 0;
  while (at < all.size()) {
    size_t colon = all.find(':', at);
    if (colon == std::string::npos) colon = all.size();
    if (colon > at) out.push_back(all.substr(at, colon - at));
    at = colon + 1;
  }
  return out;
}

inline std::vector<std::string> sockets() { return split(std::getenv("HIDAPI_STANDIN_SOCKETS")); }

inline bool loaderIdentity(uint16_t pid) { return pid == brisa::kPidIsp || pid == brisa::kPidIspAlt; }

// The node of simulator i's adapter in the identity pid: "hidraw<n>".
inline std::string nodeName(size_t socket, uint16_t pid) {
  return "hidraw" + std::to_string(2 * socket + (loaderIdentity(pid) ? 1 : 0));
}

}  // namespace standin
