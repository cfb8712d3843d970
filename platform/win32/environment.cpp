#include "platform/environment.h"

#include <windows.h>

#include <cstdlib>

#include "platform/win32/wide.h"

namespace tolvar {

// The C run-time's copy and the process's own block are kept alike: _wputenv_s
// changes both, so getenv in a loaded library and CreateProcessW's children
// see the same value.
std::string environmentVariable(const char* name) {
  const wchar_t* value = ::_wgetenv(win32::wide(name).c_str());
  return value ? win32::narrow(value) : "";
}

void setEnvironmentVariable(const char* name, const std::string& value) {
  ::_wputenv_s(win32::wide(name).c_str(), win32::wide(value).c_str());
}

void unsetEnvironmentVariable(const char* name) { ::_wputenv_s(win32::wide(name).c_str(), L""); }

void setEnvironmentDefault(const char* name, const std::string& value) {
  if (!::_wgetenv(win32::wide(name).c_str())) setEnvironmentVariable(name, value);
}

}  // namespace tolvar
