// Small helpers shared by the tests that run against the simulated adapter.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/operation.h"
#include "sim/sim_config.h"
#include "tests/sim_transport.h"

namespace tolvar::testing_sim {

// Where a simulator private to this process and test listens: a socket
// path, or on TCP a port the system picks. Clients name the server's
// socketPath(); a TCP server started again on that name keeps its port.
inline std::string privateSocket(const std::string& prefix) {
  return tolvar::test::simListenEndpoint(
      (std::filesystem::temp_directory_path() /
       (prefix + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name()))
          .string());
}

// A fault in the simulator's own notation ("35:status:5").
inline brisa::sim::Fault fault(const std::string& text) {
  std::string error;
  auto f = brisa::sim::parseFault(text, &error);
  EXPECT_TRUE(f) << error;
  return f.value_or(brisa::sim::Fault{});
}

// Keeps every event of an operation; onEach runs on each as it comes (to
// cancel at a chosen point).
struct RecordingSink : EventSink {
  std::mutex mutex;
  std::vector<OperationEvent> events;
  std::function<void(const OperationEvent&)> onEach;
  void onEvent(const OperationEvent& e) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(e);
    }
    if (onEach) onEach(e);
  }
  // "Started loader", "Failed download", "Finished " (the operation), ...:
  // the steps' beginnings and ends in order, without progress and waits.
  std::vector<std::string> steps() {
    static const char* const names[] = {"Started", "Progress", "Waiting", "Finished", "Failed"};
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.kind != EventKind::Progress && e.kind != EventKind::Waiting)
        out.push_back(std::string(names[int(e.kind)]) + " " + e.step);
    return out;
  }
  // The Waiting events as "step text ms".
  std::vector<std::string> waits() {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.kind == EventKind::Waiting) out.push_back(e.step + " " + e.text + " " + std::to_string(e.waitMs));
    return out;
  }
  std::vector<OperationEvent> progress() {
    std::vector<OperationEvent> out;
    for (const auto& e : events)
      if (e.kind == EventKind::Progress) out.push_back(e);
    return out;
  }
};

}  // namespace tolvar::testing_sim
