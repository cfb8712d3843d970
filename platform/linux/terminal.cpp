/*
 * Tells whether standard error and standard input are terminals, waits a bounded time for a line
 * on standard input, and turns the program's arguments into strings.
 */
#include "platform/terminal.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tolvar {

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

bool standardInputIsTerminal() { return ::isatty(STDIN_FILENO) != 0; }

InputWait waitForInputLine(uint32_t timeoutMs) {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  // The cap keeps the value positive as an int, since poll takes a negative timeout as no limit:
  // 0xFFFFFFFF becomes a wait of 1073741824 ms.
  const int ready = ::poll(&in, 1, int(std::min<uint32_t>(timeoutMs, 1u << 30)));
  if (ready == 0 || (ready < 0 && errno == EINTR)) return InputWait::Quiet;
  if (ready < 0 || (in.revents & (POLLIN | POLLHUP)) == 0) return InputWait::Closed;
  // A terminal in its usual mode hands over a whole line at a time.
  char bytes[256];
  const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
  if (n < 0 && errno == EINTR) return InputWait::Quiet;
  if (n <= 0) return InputWait::Closed;
  for (ssize_t i = 0; i < n; ++i)
    if (bytes[i] == '\n' || bytes[i] == '\r') return InputWait::Line;
  return InputWait::Quiet;
}

std::vector<std::string> utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

}  // namespace tolvar
