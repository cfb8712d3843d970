/*
 * Supplies two clocks behind one interface and the event they wait on. The system clock passes
 * each wait through in full; the virtual one keeps a millisecond counter under its own mutex,
 * tries a wait briefly in real time and, when nothing came, adds the full time-out to the counter.
 * Its calendar time comes from the same counter, so both move together.
 */
#include "platform/clock.h"

#include <thread>

namespace tolvar {

Event::Event(bool manualReset, bool initial) : manual_(manualReset), signalled_(initial) {}

void Event::set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_all();
}

void Event::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

bool Event::isSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signalled_;
}

bool Event::waitReal(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [this] { return signalled_; })) return false;
  // Cleared under the same lock that saw it set, so of several threads woken by set() one takes an
  // auto-reset event and the others wait on.
  if (!manual_) signalled_ = false;
  return true;
}

namespace {

class SystemClock : public Clock {
 public:
  uint64_t tickMs() override {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void sleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  bool waitEvent(Event& event, uint32_t ms) override { return event.waitReal(std::chrono::milliseconds(ms)); }
  bool waitFor(const std::function<bool(uint32_t)>& wait, uint32_t ms) override { return wait(ms); }
  std::time_t now() override { return std::time(nullptr); }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

VirtualClock::VirtualClock(std::time_t start) : start_(start) {}

uint64_t VirtualClock::tickMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ticks_;
}

void VirtualClock::sleepMs(uint32_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  ticks_ += ms;
  sleeps_.push_back(ms);
}

bool VirtualClock::waitEvent(Event& event, uint32_t ms) {
  return waitFor([&event](uint32_t realMs) { return event.waitReal(std::chrono::milliseconds(realMs)); }, ms);
}

bool VirtualClock::waitFor(const std::function<bool(uint32_t)>& wait, uint32_t ms) {
  std::chrono::milliseconds cap;
  {
    // The lock covers the copy alone: wait may block, and advance() below takes the same
    // non-recursive mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    cap = realWaitCap_;
  }
  // With the default 200 ms cap, a 30000 ms wait is given 200 ms and, if nothing came, counts
  // 30000; a wait that succeeds adds nothing.
  bool got = wait(uint32_t(std::min<int64_t>(cap.count(), ms)));
  if (!got) advance(ms);
  return got;
}

std::time_t VirtualClock::now() {
  std::lock_guard<std::mutex> lock(mutex_);
  return start_ + std::time_t(ticks_ / 1000);
}

void VirtualClock::advance(uint64_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  ticks_ += ms;
}

std::vector<uint32_t> VirtualClock::sleeps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleeps_;
}

uint64_t VirtualClock::elapsedMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ticks_;
}

}  // namespace tolvar
