// The end request of a daemon on Windows: Ctrl+C, Ctrl+Break, the console's
// closing, logoff or shutdown, taken by a console control handler.
#include "platform/termination.h"

#include <windows.h>

namespace tolvar {

namespace {

HANDLE endEvent = nullptr;

BOOL WINAPI onControl(DWORD) {
  ::SetEvent(endEvent);
  return TRUE;  // the process ends when wait() returns and main is done
}

class ConsoleTermination : public TerminationRequest {
 public:
  ConsoleTermination() {
    if (!endEvent) endEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(onControl, TRUE);
  }
  ~ConsoleTermination() override { ::SetConsoleCtrlHandler(onControl, FALSE); }
  void wait() override { ::WaitForSingleObject(endEvent, INFINITE); }
};

}  // namespace

std::unique_ptr<TerminationRequest> watchForTermination() { return std::make_unique<ConsoleTermination>(); }

}  // namespace tolvar
