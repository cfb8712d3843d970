#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>

namespace tolvar {

namespace {
std::atomic<bool> g_requested{false};

// The first Ctrl+C or Ctrl+Break is noted; the next one goes on to the
// system's own handler, which ends the process.
BOOL WINAPI note(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  return g_requested.exchange(true) ? FALSE : TRUE;
}
}  // namespace

void noteInterrupts() { ::SetConsoleCtrlHandler(note, TRUE); }

bool interruptRequested() { return g_requested.load(); }

}  // namespace tolvar
