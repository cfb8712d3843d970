// The process's environment variables, other than the adapter choice
// (adapter_environment.h): the configuration folders, the update server's
// override and the display a library needs.
#pragma once
#include <string>

namespace tolvar {

// The variable's value; empty when it is unset.
std::string environmentVariable(const char* name);
// Sets the variable for this process and the ones it starts, unless it is
// set already.
void setEnvironmentDefault(const char* name, const std::string& value);

}  // namespace tolvar
