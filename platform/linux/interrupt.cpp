#include "platform/interrupt.h"

#include <csignal>

namespace tolvar {

namespace {
volatile std::sig_atomic_t g_requested = 0;

void note(int) { g_requested = 1; }
}  // namespace

void noteInterrupts() {
  struct sigaction action {};
  action.sa_handler = note;
  sigemptyset(&action.sa_mask);
  // The handler runs once; the next interrupt takes the default way.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool interruptRequested() { return g_requested != 0; }

}  // namespace tolvar
