/*
 * Serves one simulated adapter to many clients from a single thread. run() waits in a poll, then,
 * with mutex_ held, runs the timers that are due, reads the clients, cuts their bytes into frames
 * and gives each to handleFrame, which asks the adapter and passes its Effects to apply. Methods
 * called from other threads take the same mutex_, while helpers such as send, drop and leaveBus
 * expect it to be held. session_ goes up whenever the adapter leaves the bus, which makes older
 * handles and delayed reports stale.
 */
#include "sim/sim_server.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "platform/errors.h"
#include "platform/hid_backend.h"
#include "platform/hid_sim_wire.h"

namespace brisa::sim {

using namespace tolvar::simwire;

namespace net = tolvar::net;

struct SimServer::Client {
  net::SocketHandle socket = net::kNoSocket;
  // transferOwner_ stores this id and uses 0 for no owner, so no client may have id 0.
  uint64_t id = 0;
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;  // queued for the client, sent as it reads
  // Bytes of out before this index are already sent.
  size_t outAt = 0;
  enum class Role { None, Device, Watcher } role = Role::None;
  bool wire = false;  // a kOpenWire handle
  // The value of session_ when the handle was opened; the handle works only while the two are
  // equal.
  uint64_t session = 0;
  // Set by drop. The entry stays in clients_ until the end of the pass in run.
  bool dead = false;
  std::chrono::steady_clock::time_point partialSince{};  // when `in` last began an unfinished frame
};

SimServer::SimServer(Config config)
    : adapter_(config),
      rejoinMs_(config.rejoinMs),
      stallMs_(config.stallMs),
      serial_(config.serial),
      numberedReports_(config.numberedReports) {
  log_ = [](const std::string& s) { std::cerr << s << std::endl; };
  adapter_.setLog(log_);
}

SimServer::~SimServer() { stop(); }

// The log is called with mutex_ held, so it must not call a method of this server that locks, or
// it would wait for itself.
void SimServer::setLog(std::function<void(const std::string&)> log) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_ = log;
  adapter_.setLog(std::move(log));
}

void SimServer::setTrace(Trace trace) {
  std::lock_guard<std::mutex> lock(mutex_);
  trace_ = std::move(trace);
}

// Returns 0 or an error code, and a failed start leaves no thread behind. After a successful
// start, call stop before starting again: assigning to a thread that is still joinable ends the
// program.
uint32_t SimServer::start(const std::string& endpoint) {
  net::Endpoint where;
  if (!net::parseEndpoint(endpoint, &where)) return tolvar::kErrorInvalidName;
  uint32_t error = 0;
  waker_ = net::makeWaker(&error);
  if (!waker_) return error;
  if (uint32_t e = net::listenOn(where, &listener_, &socketPath_)) {
    waker_.reset();
    return e;
  }
  // Set before the thread exists, because run returns at once when it finds this false.
  running_ = true;
  thread_ = std::thread([this] { run(); });
  return 0;
}

// Does nothing when the server is not running, so the destructor can follow an explicit stop. The
// lock is released before the join, since run needs it to see that running_ is false. Sockets are
// closed only after the join, when the thread no longer polls them.
void SimServer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    running_ = false;
  }
  wake();
  thread_.join();
  for (auto& c : clients_) net::closeSocket(c->socket);
  clients_.clear();
  net::closeSocket(listener_);
  listener_ = net::kNoSocket;
  waker_.reset();
  net::removeEndpoint(socketPath_);
}

void SimServer::wake() { waker_->ring(); }

std::string SimServer::pathFor(uint16_t productId) const {
  return tolvar::hidInterfacePath(kVendorId, productId, "sim0");
}

std::string SimServer::devicePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return present_ ? pathFor(adapter_.productId()) : std::string();
}

bool SimServer::present() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return present_;
}

uint16_t SimServer::productId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return adapter_.productId();
}

std::vector<std::string> SimServer::complaints() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return adapter_.complaints();
}

// A handle opened before the adapter last left the bus is not counted, even if its client is still
// connected.
size_t SimServer::openHandles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return size_t(std::count_if(clients_.begin(), clients_.end(), [this](auto& c) {
    return c->role == Client::Role::Device && c->session == session_ && !c->dead;
  }));
}

size_t SimServer::clients() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clients_.size();
}

size_t SimServer::watchers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return size_t(std::count_if(clients_.begin(), clients_.end(),
                              [](auto& c) { return c->role == Client::Role::Watcher && !c->dead; }));
}

// Leaves with product id 0, which sets no timer, so the adapter stays away until plug.
void SimServer::unplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (present_) leaveBus(0);
}

void SimServer::plug() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!present_) joinBus(adapter_.productId());
}

// Frames are queued and written as far as the client takes them, never
// waiting for it: a client that does not read slows no one else, and is
// dropped once kMaxQueued bytes wait for it.
void SimServer::send(Client& c, const std::vector<uint8_t>& frame) {
  if (c.dead) return;
  // Only unsent bytes count: with 100 bytes in out, 60 of them sent, a frame of 20 makes 60.
  if (c.out.size() - c.outAt + frame.size() > kMaxQueued) {
    log_("brisa-sim: a client does not read its answers; it is disconnected");
    drop(c);
    return;
  }
  c.out.insert(c.out.end(), frame.begin(), frame.end());
  flush(c);
}

void SimServer::flush(Client& c) {
  while (!c.dead && c.outAt < c.out.size()) {
    const int64_t n = net::sendSome(c.socket, c.out.data() + c.outAt, c.out.size() - c.outAt);
    // The socket takes no more for now. The rest stays in out, and run asks the poll to report
    // when this client can be written to again.
    if (n == 0) break;
    if (n < 0) {
      drop(c);
      return;
    }
    c.outAt += size_t(n);
  }
  if (c.outAt == c.out.size()) {
    c.out.clear();
    c.outAt = 0;
  } else if (c.outAt > (1u << 16)) {
    // Erasing moves the remaining bytes to the front, so it is put off until more than 64 KiB have
    // been sent.
    c.out.erase(c.out.begin(), c.out.begin() + long(c.outAt));
    c.outAt = 0;
  }
}

// A client that is gone; an exchange it left unfinished is dropped with it.
void SimServer::drop(Client& c) {
  if (c.dead) return;
  // Only marks the client. Callers may be looping over clients_, and run matches its poll entries
  // to clients by index, so removing it here would upset both.
  c.dead = true;
  c.out.clear();
  c.outAt = 0;
  // If another client has used the adapter since, the exchange belongs to that one and goes on.
  if (c.id == transferOwner_) {
    adapter_.hostGone();
    transferOwner_ = 0;
  }
}

// Inside the simulator byte 0 of a report is the id. It is cut off here, and a numbered device
// gets its own id instead: {0, 0xA1, 0xB2} becomes {0xA1, 0xB2}, or {2, 0xA1, 0xB2} with id 2.
std::vector<uint8_t> SimServer::toWire(const std::vector<uint8_t>& report, uint8_t id) const {
  std::vector<uint8_t> wire;
  if (numberedReports_) wire.push_back(id);
  if (report.size() > 1) wire.insert(wire.end(), report.begin() + 1, report.end());
  return wire;
}

void SimServer::pushInput(const std::vector<uint8_t>& report, uint64_t session) {
  // A delayed report from before a mode change carries the old session and is dropped, even if the
  // adapter is back by then.
  if (!present_ || session != session_) return;
  Writer w(kInput);
  w.raw(report.data(), report.size());
  Writer wire(kInput);
  std::vector<uint8_t> bytes = toWire(report, kInputReportId);
  wire.raw(bytes.data(), bytes.size());
  for (auto& c : clients_)
    if (c->role == Client::Role::Device && c->session == session) send(*c, c->wire ? wire.frame() : w.frame());
}

// A report as it came over the wire: a device without report ids takes
// exactly its length less the id byte and report id 0; one with ids takes
// its own id, repeated as the first byte, and its full length.
uint32_t SimServer::setReportWire(uint8_t kind, uint8_t id, const std::vector<uint8_t>& bytes, Effects& fx) {
  const bool feature = kind == 3;
  const uint16_t length = feature ? adapter_.featureLength() : adapter_.outputLength();
  const uint8_t ownId = numberedReports_ ? (feature ? kFeatureReportId : kOutputReportId) : 0;
  // If the adapter's length were 65, an unnumbered device would expect 64 bytes and a numbered one
  // 65.
  const size_t expected = numberedReports_ ? length : size_t(length - 1);
  const char* what = feature ? "feature" : "output";
  if (kind != 2 && kind != 3) return adapter_.unexpected("report of kind " + std::to_string(kind) + " on the wire");
  if (id != ownId || bytes.size() != expected || (numberedReports_ && bytes.front() != id))
    return adapter_.unexpected(std::string(what) + " report with id " + std::to_string(id) + " and " +
                            std::to_string(bytes.size()) + " bytes on the wire (the device takes id " +
                            std::to_string(ownId) + " and " + std::to_string(expected) + " bytes)");
  // The adapter gets byte 0 as 0 whether or not reports are numbered; the numbering exists only on
  // the wire.
  std::vector<uint8_t> report{0};
  report.insert(report.end(), bytes.begin() + (numberedReports_ ? 1 : 0), bytes.end());
  return feature ? adapter_.setFeature(report, fx) : adapter_.writeOutput(report, fx);
}

void SimServer::pushWatchers(uint8_t type, uint16_t productId) {
  Writer w{Type(type)};
  w.u16(kVendorId).u16(productId).str(pathFor(productId));
  for (auto& c : clients_)
    if (c->role == Client::Role::Watcher) send(*c, w.frame());
}

void SimServer::leaveBus(uint16_t rejoinAs) {
  // Sent before session_ goes up, because afterwards no handle would match it. The removal below
  // still names the old product id, which changes only in joinBus.
  Writer gone(kGone);
  for (auto& c : clients_)
    if (c->role == Client::Role::Device && c->session == session_) send(*c, gone.frame());
  ++session_;
  present_ = false;
  pushWatchers(kRemoval, adapter_.productId());
  if (rejoinAs != 0) {
    timers_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(rejoinMs_),
                       [this, rejoinAs] { joinBus(rejoinAs); }});
    // A poll already waiting keeps its old timeout; waking it makes run work out a new one that
    // includes this timer.
    wake();
  }
}

void SimServer::joinBus(uint16_t productId) {
  // plug may have brought the adapter back before the rejoin timer fires, and the timer then has
  // nothing to do.
  if (present_) return;
  adapter_.rejoined(productId);
  present_ = true;
  pushWatchers(kArrival, productId);
}

void SimServer::apply(const Effects& fx) {
  for (auto& in : fx.inputs) {
    if (in.delayMs == 0) {
      pushInput(in.report, session_);
    } else {
      uint64_t session = session_;
      // The report is copied into the timer because fx is gone by the time it fires, and the
      // session is the one of now, for pushInput to compare.
      timers_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(in.delayMs),
                         [this, report = in.report, session] { pushInput(report, session); }});
    }
  }
  // Comes last, so that undelayed reports still go out under the session that leaveBus ends.
  if (fx.leaveBus) leaveBus(fx.rejoinAs);
}

// Returns the milliseconds until the next client or exchange runs out of time, or -1 when nothing
// is being timed.
int SimServer::giveUpStalled(std::chrono::steady_clock::time_point now) {
  const auto stall = std::chrono::milliseconds(stallMs_);
  std::chrono::steady_clock::time_point next = std::chrono::steady_clock::time_point::max();
  for (auto& c : clients_) {
    if (c->dead || c->in.empty()) continue;
    if (now - c->partialSince >= stall) {
      log_("brisa-sim: a client left a frame unfinished for " + std::to_string(stallMs_) + " ms; it is disconnected");
      drop(*c);
      next = now;  // the loop closes it at once
    } else {
      next = std::min(next, c->partialSince + stall);
    }
  }
  // The owner stays set after an exchange has ended, so midExchange is asked too; an idle host is
  // not timed.
  if (transferOwner_ != 0 && adapter_.midExchange()) {
    if (now - ownerSeen_ >= stall) {
      log_("brisa-sim: the host stopped in the middle of an exchange for " + std::to_string(stallMs_) +
           " ms; the adapter is free for the next one");
      adapter_.hostGone();
      transferOwner_ = 0;
    } else {
      next = std::min(next, ownerSeen_ + stall);
    }
  }
  if (next == std::chrono::steady_clock::time_point::max()) return -1;
  // The cast cuts off fractions, so 1 is added: 3.7 ms left gives 4, and the poll does not wake
  // just before the deadline.
  return int(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1;
}

void SimServer::handleFrame(Client& c, uint8_t type, const std::vector<uint8_t>& payload) {
  // Runs with mutex_ held, so the trace must not call a method that locks.
  if (trace_) trace_(c.id, type, payload);
  Reader r(payload.data(), payload.size());
  auto result = [&](uint32_t error) {
    Writer w(kResult);
    w.u32(error);
    send(c, w.frame());
  };
  bool usable = c.role == Client::Role::Device && c.session == session_ && present_;
  Effects fx;
  switch (type) {
    case kEnumerate: {
      Writer w(kDeviceList);
      w.u16(present_ ? 1 : 0);
      if (present_)
        w.u16(kVendorId).u16(adapter_.productId()).u16(adapter_.featureLength()).u16(adapter_.inputLength())
            .u16(adapter_.outputLength()).str(pathFor(adapter_.productId())).str(serial_);
      send(c, w.frame());
      return;
    }
    case kOpen:
    case kOpenWire: {
      std::string path = r.str();
      std::string mine = pathFor(adapter_.productId());
      // Equal lengths turn the prefix test into a comparison of the whole path, so a shortened
      // path does not open the adapter.
      if (!present_ || path.size() != mine.size() || !tolvar::startsWithNoCase(mine, path))
        return result(tolvar::kErrorFileNotFound);
      c.role = Client::Role::Device;
      c.wire = type == kOpenWire;
      // Opening again on the same connection renews a stale handle after a mode change.
      c.session = session_;
      return result(0);
    }
    case kSetReportWire: {
      if (!usable || !c.wire) return result(tolvar::kErrorDeviceNotConnected);
      uint8_t kind = r.u8();
      uint8_t id = r.u8();
      std::vector<uint8_t> bytes = r.rest();
      if (!r.ok || bytes.empty()) return result(tolvar::kErrorInvalidParameter);
      // Whoever used the adapter last owns the exchange: if this client goes away or stalls, it is
      // the one dropped.
      transferOwner_ = c.id;
      uint32_t e = setReportWire(kind, id, bytes, fx);
      apply(fx);
      return result(e);
    }
    case kGetReportWire: {
      uint8_t id = r.u8();
      uint16_t length = r.u16();
      Writer w(kData);
      const uint8_t ownId = numberedReports_ ? kFeatureReportId : 0;
      if (!usable || !c.wire || !r.ok) {
        w.u32(usable ? tolvar::kErrorInvalidParameter : tolvar::kErrorDeviceNotConnected);
      } else if (id != ownId) {
        w.u32(adapter_.unexpected("feature report read with id " + std::to_string(id) + " on the wire (the device has id " +
                                  std::to_string(ownId) + ")"));
      } else {
        transferOwner_ = c.id;
        std::vector<uint8_t> out;
        uint32_t e = adapter_.getFeature(0, adapter_.featureLength(), &out, fx);
        w.u32(e);
        if (e == 0) {
          std::vector<uint8_t> bytes = toWire(out, id);
          // The adapter is asked for its full report, and only the answer is cut to the length the
          // client wants.
          if (bytes.size() > length) bytes.resize(length);
          w.raw(bytes.data(), bytes.size());
        }
      }
      send(c, w.frame());
      apply(fx);
      return;
    }
    case kWatch:
      // A client has one role at a time: a device handle that starts watching is no longer a
      // handle.
      c.role = Client::Role::Watcher;
      return result(0);
    case kSetFeature:
    case kWriteOutput: {
      if (!usable) return result(tolvar::kErrorDeviceNotConnected);
      std::vector<uint8_t> report = r.rest();
      transferOwner_ = c.id;
      uint32_t e = type == kSetFeature ? adapter_.setFeature(report, fx) : adapter_.writeOutput(report, fx);
      // Effects go out before the result, so the client may read an input report or the gone frame
      // ahead of it. For reads it is the other way round: the data comes first.
      apply(fx);
      return result(e);
    }
    case kGetFeature: {
      uint16_t length = r.u16();
      uint8_t id = r.u8();
      Writer w(kData);
      if (!usable || !r.ok) {
        w.u32(usable ? tolvar::kErrorInvalidParameter : tolvar::kErrorDeviceNotConnected);
      } else {
        transferOwner_ = c.id;
        std::vector<uint8_t> out;
        uint32_t e = adapter_.getFeature(id, length, &out, fx);
        w.u32(e);
        if (e == 0) w.raw(out.data(), out.size());
      }
      send(c, w.frame());
      apply(fx);
      return;
    }
    default:
      log_("brisa-sim: unknown message type " + std::to_string(int(type)) + " from a client");
      drop(c);
  }
}

void SimServer::run() {
  std::vector<uint8_t> buf(65536);
  for (;;) {
    std::vector<net::PollEntry> entries;
    int timeout = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!running_) return;
      auto now = std::chrono::steady_clock::now();
      for (auto& t : timers_) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now).count();
        // Rounded up like the wait in giveUpStalled, and never negative for a timer that is
        // overdue.
        int wait = int(std::max<long long>(0, ms + 1));
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
      }
      if (int wait = giveUpStalled(now); wait >= 0) timeout = timeout < 0 ? wait : std::min(timeout, wait);
      entries.push_back({listener_});
      for (auto& c : clients_) entries.push_back({c->socket, c->outAt < c->out.size()});
    }
    bool woken = false;
    // Polls without the lock, so that other threads can use the server meanwhile.
    if (!net::pollSockets(entries, timeout, waker_.get(), &woken)) return;

    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    auto now = std::chrono::steady_clock::now();
    std::vector<Timer> due;
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->due <= now) {
        // Taken out of the list before any action runs, so an action that adds a timer cannot
        // disturb this loop.
        due.push_back(std::move(*it));
        it = timers_.erase(it);
      } else {
        ++it;
      }
    }
    // Timers are stored in the order they were set. If a report due in 200 ms was set before a
    // rejoin due in 50 and both are overdue, the rejoin has to run first.
    std::sort(due.begin(), due.end(), [](const Timer& a, const Timer& b) { return a.due < b.due; });
    for (auto& t : due) t.action();

    // entries[1..] match the clients as they were before the timers ran;
    // timers add no clients.
    for (size_t i = 1; i < entries.size(); ++i) {
      const net::PollEntry& e = entries[i];
      if (!e.readable && !e.writable && !e.failed) continue;
      Client& c = *clients_[i - 1];
      if (e.writable) flush(c);
      if (c.dead || !(e.readable || e.failed)) continue;
      const int64_t n = net::receiveSome(c.socket, buf.data(), buf.size(), 0);
      if (n == 0) continue;
      if (n < 0) {
        drop(c);
        continue;
      }
      c.in.insert(c.in.end(), buf.begin(), buf.begin() + n);
      size_t at = 0;
      while (!c.dead && c.in.size() - at >= 5) {
        // The length is little-endian and counts the type byte and the payload, not itself. Length
        // 3 means 7 bytes in all: 4 of length, 1 of type, 2 of payload.
        uint32_t len = uint32_t(c.in[at]) | uint32_t(c.in[at + 1]) << 8 | uint32_t(c.in[at + 2]) << 16 |
                       uint32_t(c.in[at + 3]) << 24;
        if (len < 1 || len > kMaxFrame) {
          log_("brisa-sim: a client sent a frame of " + std::to_string(len) + " bytes (at most " +
               std::to_string(kMaxFrame) + "); it is disconnected");
          drop(c);
          break;
        }
        // The rest of the frame has not arrived; what is there stays in c.in for the next read.
        if (c.in.size() - at < 4 + size_t(len)) break;
        uint8_t type = c.in[at + 4];
        std::vector<uint8_t> payload(c.in.begin() + long(at) + 5, c.in.begin() + long(at) + 4 + len);
        at += 4 + len;
        handleFrame(c, type, payload);
        // Checked after the frame is handled, as that frame may just have made this client the
        // owner. Bytes of an unfinished frame do not count as a sign of life.
        if (c.id == transferOwner_) ownerSeen_ = std::chrono::steady_clock::now();
      }
      // The clock restarts when a frame was completed or c.in was empty before this read. More
      // bytes of the same unfinished frame do not restart it, so a client sending one byte at a
      // time still runs out of time.
      if (at > 0 || c.in.size() == size_t(n)) c.partialSince = std::chrono::steady_clock::now();
      c.in.erase(c.in.begin(), c.in.begin() + long(at));
      if (c.in.capacity() > 2 * kMaxFrame) c.in.shrink_to_fit();
    }
    if (entries[0].readable) {
      const net::SocketHandle socket = net::acceptClient(listener_);
      // The extra connection is accepted and then closed; left waiting, it would keep the listener
      // readable and the poll returning. Clients dropped in this pass still count, as they are
      // removed below.
      if (socket != net::kNoSocket && clients_.size() >= kMaxClients) {
        log_("brisa-sim: more than " + std::to_string(kMaxClients) + " clients at once; a new one is turned away");
        net::closeSocket(socket);
      } else if (socket != net::kNoSocket) {
        auto c = std::make_unique<Client>();
        c->socket = socket;
        c->id = nextClientId_++;
        clients_.push_back(std::move(c));
      }
    }
    // Dead clients are removed only here, once the poll entries are no longer used as indexes into
    // clients_.
    for (auto it = clients_.begin(); it != clients_.end();) {
      if ((*it)->dead) {
        net::closeSocket((*it)->socket);
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

}  // namespace brisa::sim
