// Ctrl-C for a program that ends its running work first: the first
// interrupt (SIGINT, SIGTERM) is only noted; a second one ends the process
// as it would have without this.
#pragma once

namespace tolvar {

// From now on, note the first interrupt instead of ending at once.
void noteInterrupts();
// Whether an interrupt came since noteInterrupts().
bool interruptRequested();

}  // namespace tolvar
