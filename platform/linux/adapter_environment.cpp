/*
 * Carries the adapter choice through two environment variables. publishAdapterChoice stores a
 * selector's value, which environmentSelector later parses back in this process or in a child that
 * inherits the environment.
 */
#include "platform/adapter_environment.h"

#include <cstdlib>

#include "platform/hid_backend.h"

namespace tolvar {

namespace {
constexpr const char* kAdapterVariable = "BRISA_ADAPTER";
constexpr const char* kSimSocketVariable = "BRISA_SIM_SOCKET";

std::string read(const char* name) {
  const char* value = std::getenv(name);
  // getenv gives null for an unset variable, which a std::string must not be built from; unset and
  // empty therefore read alike.
  return value ? value : "";
}
}  // namespace

std::string adapterVariable() { return read(kAdapterVariable); }
std::string simSocketVariable() { return read(kSimSocketVariable); }

AdapterSelector environmentSelector() { return AdapterSelector::parse(adapterVariable()); }

void publishAdapterChoice(const AdapterSelector& selector) {
  if (selector.kind() == AdapterSelector::Kind::SimSocket) {
    bool named = false;
    for (const std::string& socket : simSocketPaths()) named = named || socket == selector.value();
    // Only a socket that simSocketPaths doesn't list yet replaces the variable's value.
    if (!named) ::setenv(kSimSocketVariable, selector.value().c_str(), 1);
  }
  if (selector.isOnlyOne()) ::unsetenv(kAdapterVariable);
  else ::setenv(kAdapterVariable, selector.value().c_str(), 1);
}

}  // namespace tolvar
