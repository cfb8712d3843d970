// The adapter choice in the environment. BRISA_ADAPTER (which adapter) and
// BRISA_SIM_SOCKET (the simulators in place of the bus) are a user's input
// to every program of the tree, and the channel by which a program's
// choice reaches the driver library, which opens the adapter itself behind
// its C ABI. Each is read and written in this file's implementation only.
#pragma once
#include <string>

#include "platform/adapter_selector.h"

namespace tolvar {

// BRISA_ADAPTER and BRISA_SIM_SOCKET as they stand ("" when unset).
std::string adapterVariable();
std::string simSocketVariable();

// The user's choice: BRISA_ADAPTER read as --probe is (the only one when unset).
AdapterSelector environmentSelector();

// Hands a choice to the driver library and this process's HID backend: a
// simulator's socket that BRISA_SIM_SOCKET does not name yet becomes its
// value; BRISA_ADAPTER names the choice, and is removed for the only one.
void publishAdapterChoice(const AdapterSelector& selector);

}  // namespace tolvar
