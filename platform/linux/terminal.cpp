#include "platform/terminal.h"

#include <unistd.h>

namespace tolvar {

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

std::vector<std::string> utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

}  // namespace tolvar
