// The terminal a command-line program runs on.
#pragma once

namespace tolvar {

// Whether the standard error stream is a terminal (progress is then redrawn
// in place).
bool standardErrorIsTerminal();

}  // namespace tolvar
