/*
 * Keeps the adapter choice in two environment variables and converts it to and from a selector.
 */
#include "platform/adapter_environment.h"

#include "platform/environment.h"
#include "platform/hid_backend.h"

namespace tolvar {

namespace {
constexpr const char* kAdapterVariable = "BRISA_ADAPTER";
constexpr const char* kSimSocketVariable = "BRISA_SIM_SOCKET";
}  // namespace

std::string adapterVariable() { return environmentVariable(kAdapterVariable); }
std::string simSocketVariable() { return environmentVariable(kSimSocketVariable); }

AdapterSelector environmentSelector() { return AdapterSelector::parse(adapterVariable()); }

void publishAdapterChoice(const AdapterSelector& selector) {
  if (selector.kind() == AdapterSelector::Kind::SimSocket) {
    bool named = false;
    for (const std::string& socket : simSocketPaths()) named = named || socket == selector.value();
    // This replaces the whole value, so a socket already listed is left alone to keep its
    // neighbours in the list.
    if (!named) setEnvironmentVariable(kSimSocketVariable, selector.value());
  }
  // The only-one choice has an empty value, and parse() reads an unset variable back as that same
  // choice.
  if (selector.isOnlyOne()) unsetEnvironmentVariable(kAdapterVariable);
  else setEnvironmentVariable(kAdapterVariable, selector.value());
}

}  // namespace tolvar
