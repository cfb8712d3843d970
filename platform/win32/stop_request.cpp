// The request to end a program on Windows: Ctrl+C, Ctrl+Break, the console's
// closing, logoff or shutdown, taken by a console control handler.
#include "platform/stop_request.h"

#include <windows.h>

namespace tolvar {

namespace {

HANDLE stopEvent() {
  static HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI onControl(DWORD) {
  ::SetEvent(stopEvent());
  return TRUE;  // the program ends when waitForStopRequest returns and main is done
}

}  // namespace

void holdStopRequests() {
  stopEvent();
  ::SetConsoleCtrlHandler(onControl, TRUE);
}

void waitForStopRequest() { ::WaitForSingleObject(stopEvent(), INFINITE); }

}  // namespace tolvar
