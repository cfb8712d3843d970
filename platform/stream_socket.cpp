// Endpoint names of the simulator transport: reading one, splitting a list.
#include "platform/stream_socket.h"

namespace tolvar::net {

namespace {

constexpr const char* kTcpPrefix = "tcp:";
constexpr size_t kTcpPrefixLength = 4;

// Returns false so that a caller can set the reason and leave in one statement; why may be null.
bool fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

}  // namespace

bool parseEndpoint(const std::string& text, Endpoint* out, std::string* why) {
  *out = Endpoint{};
  if (text.empty()) return fail(why, "an empty endpoint");
  if (text.rfind(kTcpPrefix, 0) != 0) {
    out->kind = Endpoint::Kind::Unix;
    out->path = text;
    return true;
  }
  const std::string rest = text.substr(kTcpPrefixLength);
  // The last colon splits host from port, so the colons of an IPv6 host stay in it: [::1]:5000
  // gives [::1] and 5000.
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0) return fail(why, "\"" + text + "\" needs tcp:HOST:PORT");
  std::string host = rest.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return fail(why, "\"" + text + "\" has an unclosed [ in its host");
    host = host.substr(1, host.size() - 2);
  }
  const std::string port = rest.substr(colon + 1);
  // The order matters: std::stoul throws on text without digits or on a number too large for it,
  // so it runs only on one to five digits.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) > 65535)
    return fail(why, "\"" + text + "\" needs a port from 0 to 65535");
  out->kind = Endpoint::Kind::Tcp;
  out->host = host;
  out->port = uint16_t(std::stoul(port));
  return true;
}

std::vector<std::string> splitEndpointList(const std::string& text, char separator) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(separator, at);
    if (separator == ':' && text.compare(at, kTcpPrefixLength, kTcpPrefix) == 0) {
      // tcp:HOST:PORT, the host perhaps in brackets: the entry ends at the
      // colon after the port.
      size_t hostEnd = at + kTcpPrefixLength;
      if (hostEnd < text.size() && text[hostEnd] == '[') {
        const size_t close = text.find(']', hostEnd);
        hostEnd = close == std::string::npos ? text.size() : close + 1;
      } else {
        hostEnd = text.find(':', hostEnd);
      }
      // hostEnd is now at the colon before the port, so the search starts one past it. In
      // /a:tcp:h:5:/b the second entry starts at 3, hostEnd is 8 and end is 10, which gives
      // tcp:h:5. An unclosed bracket or a missing port colon makes the entry run to the end of the
      // text.
      end = hostEnd >= text.size() ? std::string::npos : text.find(':', hostEnd + 1);
    }
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace tolvar::net
