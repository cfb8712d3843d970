// AdapterSelector: which adapter a program talks to, as a value. A serial
// number, a hidraw node, a simulator's socket, or "the only one there". It is
// handed to the one session factory (programmer/link/adapter_session.h);
// nothing else decides which adapter is used.
#pragma once
#include <string>

namespace tolvar {

struct HidDeviceInfo;

class AdapterSelector {
 public:
  enum class Kind { OnlyOne, Serial, Node, SimSocket };

  AdapterSelector() = default;
  static AdapterSelector onlyOne() { return {}; }
  static AdapterSelector serial(std::string serialNumber) { return {Kind::Serial, std::move(serialNumber)}; }
  static AdapterSelector node(std::string node) { return {Kind::Node, std::move(node)}; }
  // A simulator on this socket (a path or "tcp:HOST:PORT"); the adapter is
  // the one it carries.
  static AdapterSelector simSocket(std::string socket) { return {Kind::SimSocket, std::move(socket)}; }
  // What a user names an adapter by (--probe, BRISA_ADAPTER), as tolvar list
  // shows it: "" the only one; "/dev/hidrawN" or "hidrawN" a node; a text
  // holding '/' or starting "tcp:" a simulator's socket; else a serial number.
  static AdapterSelector parse(const std::string& text);

  Kind kind() const { return kind_; }
  // The serial number, node or socket; "" for the only one.
  const std::string& value() const { return value_; }
  bool isOnlyOne() const { return kind_ == Kind::OnlyOne; }
  // Whether the device is the one this names: its serial number, its
  // location or its node's name is the value (every device for the only one).
  bool matches(const HidDeviceInfo& device) const;

  bool operator==(const AdapterSelector&) const = default;

 private:
  AdapterSelector(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}
  Kind kind_ = Kind::OnlyOne;
  std::string value_;
};

}  // namespace tolvar
