// A daemon's wait for the request to end it: SIGINT or SIGTERM on Linux;
// Ctrl+C, Ctrl+Break or the console's closing on Windows.
#pragma once
#include <memory>

namespace tolvar {

class TerminationRequest {
 public:
  virtual ~TerminationRequest() = default;
  // Blocks until the request comes.
  virtual void wait() = 0;
};

// Made before any other thread starts (on Linux the signals are blocked in
// every thread and taken by wait()).
std::unique_ptr<TerminationRequest> watchForTermination();

}  // namespace tolvar
