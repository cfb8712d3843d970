// Small helpers shared by the tests that run against the simulated adapter.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

}  // namespace tolvar::testing_sim
