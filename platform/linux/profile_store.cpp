#include "platform/profile_store.h"

#include "platform/errors.h"
#include "platform/registry.h"

namespace tolvar {

// The IDE's registry is a Wine prefix's (wineUserRegistry).
std::unique_ptr<Registry> systemUserRegistry() { return nullptr; }

// Settings keep their INI file (platform/settings.cpp); these are never reached.
std::optional<std::string> systemProfileKey(const std::string&, const std::string&) { return std::nullopt; }
std::optional<std::string> readProfileValue(const std::string&, const std::string&, const std::string&) {
  return std::nullopt;
}
uint32_t writeProfileValue(const std::string&, const std::string&, const std::string&, ProfileValueType,
                           const std::string&) {
  return kErrorNotSupported;
}
uint32_t deleteProfileValue(const std::string&, const std::string&, const std::string&) { return kErrorNotSupported; }

}  // namespace tolvar
