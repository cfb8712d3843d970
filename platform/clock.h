// Time and waits. Every wait of the protocols goes through a Clock, so tests
// run them on a VirtualClock and a 30 s wait costs no real time.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <vector>

namespace tolvar {

// A Windows-style event: manual-reset or auto-reset.
class Event {
 public:
  explicit Event(bool manualReset = true, bool initial = false);
  void set();
  void reset();
  bool isSet() const;
  // Waits in real time; true when signalled (an auto-reset event is then cleared).
  bool waitReal(std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool manual_;
  bool signalled_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start, like the system tick count.
  virtual uint64_t tickMs() = 0;
  virtual void sleepMs(uint32_t ms) = 0;
  // Waits for the event at most ms; true when it was signalled.
  virtual bool waitEvent(Event& event, uint32_t ms) = 0;
  // A wait of the caller's own (a socket, a device): wait(realMs) waits at
  // most realMs in real time and says whether what it waits for came. The
  // clock chooses realMs: the machine's clock all of ms; a virtual clock at
  // most its real-wait cap, counting all of ms as passed when nothing came.
  virtual bool waitFor(const std::function<bool(uint32_t realMs)>& wait, uint32_t ms) = 0;
  // Calendar time in seconds.
  virtual std::time_t now() = 0;
};

// The real clock of the machine.
Clock& systemClock();

// A clock whose time moves only when someone sleeps or waits on it.
// A wait for an event looks in real time for at most realWaitCap (events
// from another thread or the simulator arrive within milliseconds) and then
// counts the whole time-out as passed.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(std::time_t start = 1715148429 /* 2024-05-08 06:07:09 UTC */);
  uint64_t tickMs() override;
  void sleepMs(uint32_t ms) override;
  bool waitEvent(Event& event, uint32_t ms) override;
  bool waitFor(const std::function<bool(uint32_t realMs)>& wait, uint32_t ms) override;
  std::time_t now() override;

  void advance(uint64_t ms);
  void setRealWaitCap(std::chrono::milliseconds cap) { realWaitCap_ = cap; }
  // Every sleep in order, for tests that check the waits of a sequence.
  std::vector<uint32_t> sleeps() const;
  uint64_t elapsedMs() const;

 private:
  mutable std::mutex mutex_;
  uint64_t ticks_ = 0;
  std::time_t start_;
  std::vector<uint32_t> sleeps_;
  std::chrono::milliseconds realWaitCap_{200};
};

}  // namespace tolvar
