#include "platform/terminal.h"

#include <unistd.h>

namespace tolvar {

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

}  // namespace tolvar
