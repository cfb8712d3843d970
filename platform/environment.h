// This process's environment variables, UTF-8 on our side. What is set here
// is seen by the libraries loaded into this process and by the programs it
// starts.
#pragma once
#include <string>

namespace tolvar {

// "" when unset.
std::string environmentVariable(const char* name);
void setEnvironmentVariable(const char* name, const std::string& value);
void unsetEnvironmentVariable(const char* name);

}  // namespace tolvar
