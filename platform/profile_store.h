// The system's own per-user profile store, where it has one: on Windows the
// registry, HKEY_CURRENT_USER\Software\<company>\<application>\<section>,
// with numbers as REG_DWORD, strings as REG_SZ and binary values as
// REG_BINARY, as the programs' profile functions keep them there. Linux has
// none: Settings keeps an INI file there.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tolvar {

enum class ProfileValueType { Number, String, Binary };

// The key below HKEY_CURRENT_USER of an application's profile; none where
// the system has no such store.
std::optional<std::string> systemProfileKey(const std::string& company, const std::string& application);

// A value as Settings holds it in text: a number in decimal, binary bytes
// as two upper-case hex digits each. None when it is missing.
std::optional<std::string> readProfileValue(const std::string& key, const std::string& section,
                                            const std::string& name);
// Creates the keys as needed. 0 or a system error code.
uint32_t writeProfileValue(const std::string& key, const std::string& section, const std::string& name,
                           ProfileValueType type, const std::string& text);
// A missing value is success.
uint32_t deleteProfileValue(const std::string& key, const std::string& section, const std::string& name);

}  // namespace tolvar
