/*
 * Reads, sets and removes variables of the process environment. An unset variable reads as an
 * empty string.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace tolvar {

std::string environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void setEnvironmentVariable(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

void unsetEnvironmentVariable(const char* name) { ::unsetenv(name); }

// The final 0 keeps a value that is already set.
void setEnvironmentDefault(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 0); }

}  // namespace tolvar
