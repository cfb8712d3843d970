// The socket transport (a Unix socket or TCP) between the sim HID backend
// and brisa-sim. Each message is a frame: a 32-bit little-endian length
// (type byte + payload), a type byte and the payload. A client connection
// is either a device handle (after kOpen), an enumeration, or a watcher
// (after kWatch).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream_socket.h"

namespace tolvar::simwire {

enum Type : uint8_t {
  // client -> simulator; each is answered by one reply frame
  kEnumerate = 0x01,    // -> kDeviceList
  kOpen = 0x02,         // payload: path -> kResult
  kSetFeature = 0x03,   // payload: report -> kResult
  kGetFeature = 0x04,   // payload: u16 length, report id -> kData
  kWriteOutput = 0x05,  // payload: report -> kResult
  kWatch = 0x06,        // -> kResult, then kArrival / kRemoval pushes
  // A device handle that carries reports as they travel on the USB wire (the
  // hidraw side of the tests): a device without report ids sends and takes
  // its reports without an id byte, one with ids starts each with its id.
  kOpenWire = 0x07,     // payload: path -> kResult; kInput pushes then come in wire form
  kSetReportWire = 0x08,  // payload: u8 kind (2 output, 3 feature), u8 report id, wire bytes -> kResult
  kGetReportWire = 0x09,  // payload: u8 report id, u16 length -> kData with the wire bytes
  // simulator -> client replies
  kDeviceList = 0x81,   // u16 count, per device: u16 vid, pid, feature, input, output, path, serial
                        // (strings: u16 length, bytes)
  kResult = 0x82,       // u32 error
  kData = 0x83,         // u32 error, report bytes
  // simulator -> client pushes
  kInput = 0x90,        // an input report of the opened device
  kGone = 0x91,         // the opened device left the bus
  kArrival = 0x92,      // u16 vid, u16 pid, path
  kRemoval = 0x93,      // u16 vid, u16 pid, path
};

// The longest frame either side takes (a report of the longest HID length
// with room to spare); a longer one ends the connection.
inline constexpr uint32_t kMaxFrame = 1 << 17;

struct Writer {
  std::vector<uint8_t> bytes;
  explicit Writer(Type type) { bytes = {0, 0, 0, 0, type}; }
  Writer& u16(uint16_t v) { bytes.push_back(uint8_t(v)); bytes.push_back(uint8_t(v >> 8)); return *this; }
  Writer& u32(uint32_t v) { u16(uint16_t(v)); return u16(uint16_t(v >> 16)); }
  Writer& raw(const uint8_t* p, size_t n) { bytes.insert(bytes.end(), p, p + n); return *this; }
  Writer& str(const std::string& s) { u16(uint16_t(s.size())); return raw(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  // The frame with its length filled in.
  const std::vector<uint8_t>& frame() {
    uint32_t n = uint32_t(bytes.size() - 4);
    for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(n >> (8 * i));
    return bytes;
  }
};

// Reads fields from a payload; a read past its end sets ok = false.
struct Reader {
  const uint8_t* p;
  size_t n;
  bool ok = true;
  Reader(const uint8_t* data, size_t size) : p(data), n(size) {}
  uint16_t u16() {
    if (n < 2) { ok = false; n = 0; return 0; }
    uint16_t v = uint16_t(p[0] | p[1] << 8);
    p += 2; n -= 2;
    return v;
  }
  uint32_t u32() { uint32_t lo = u16(); return lo | uint32_t(u16()) << 16; }
  uint8_t u8() {
    if (n < 1) { ok = false; return 0; }
    --n;
    return *p++;
  }
  std::string str() {
    uint16_t len = u16();
    if (len > n) { ok = false; n = 0; return {}; }
    std::string s(reinterpret_cast<const char*>(p), len);
    p += len; n -= len;
    return s;
  }
  std::vector<uint8_t> rest() { std::vector<uint8_t> v(p, p + n); p += n; n = 0; return v; }
};

// Blocking frame I/O on a socket; false when the peer is gone or the frame is bad.
bool sendFrame(net::SocketHandle socket, const std::vector<uint8_t>& frame);
bool receiveFrame(net::SocketHandle socket, uint8_t* type, std::vector<uint8_t>* payload);
// Connects to the simulator at endpoint (a Unix socket's path or
// "tcp:HOST:PORT"); net::kNoSocket (-1) and *error set on failure.
net::SocketHandle connectSocket(const std::string& endpoint, uint32_t* error);

}  // namespace tolvar::simwire
