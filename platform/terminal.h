// The terminal a command-line program runs on.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tolvar {

// The program's arguments in UTF-8 (on Windows read from the UTF-16 command
// line, as main's are in the ANSI code page), and the console set to show
// UTF-8 output. argv[0] included.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// Whether the standard error stream is a terminal (progress is then redrawn
// in place).
bool standardErrorIsTerminal();

// Whether standard input is a terminal, where a person may press Enter.
bool standardInputIsTerminal();

// Waits at most timeoutMs for a line typed on standard input (Enter) and
// takes it. Line: one came; Quiet: none in that time; Closed: the input has
// ended or cannot be read.
enum class InputWait { Line, Quiet, Closed };
InputWait waitForInputLine(uint32_t timeoutMs);

}  // namespace tolvar
