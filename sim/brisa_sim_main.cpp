// brisa-sim: the simulated Brisa adapter as a daemon on a Unix socket or a
// TCP port.
#include <iostream>

#include "platform/errors.h"
#include "platform/stop_request.h"
#include "sim/sim_server.h"

int main(int argc, char** argv) {
  using namespace brisa::sim;
  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine cl;
  std::string error;
  if (!parseCommandLine(args, &cl, &error)) {
    std::cerr << "brisa-sim: " << error << "\n" << kUsageLine;
    return 2;
  }
  if (cl.help) {
    std::cout << usageText();
    return 0;
  }
  if (cl.version) {
    std::cout << "brisa-sim " << TOLVAR_VERSION << "\n";
    return 0;
  }
  tolvar::holdStopRequests();  // before the server thread starts

  SimServer server(cl.config);
  if (uint32_t e = server.start(cl.socketPath)) {
    std::cerr << "brisa-sim: cannot listen on " << cl.socketPath << ": " << tolvar::errorMessage(e) << "\n";
    return 1;
  }
  // The last word is the endpoint for BRISA_SIM_SOCKET (with the port the
  // system picked for port 0).
  std::cout << "brisa-sim: adapter 0x" << std::hex << server.productId() << std::dec << " on " << server.socketPath()
            << std::endl;
  tolvar::waitForStopRequest();
  server.stop();
  return 0;
}
