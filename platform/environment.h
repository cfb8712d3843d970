// The process's environment variables, UTF-8 on our side: the adapter choice
// (adapter_environment.h), the configuration folders, the update server's
// override and the display a library needs. What is set here is seen by the
// libraries loaded into this process and by the programs it starts.
#pragma once
#include <string>

namespace tolvar {

// The variable's value; empty when it is unset.
std::string environmentVariable(const char* name);
void setEnvironmentVariable(const char* name, const std::string& value);
void unsetEnvironmentVariable(const char* name);
// Sets the variable for this process and the ones it starts, unless it is
// set already.
void setEnvironmentDefault(const char* name, const std::string& value);

}  // namespace tolvar
