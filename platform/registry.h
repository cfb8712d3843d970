// Registry: per-user keys holding named 32-bit numbers and strings. On Linux
// the keys are those of a Wine prefix's per-user registry (its user.reg, in
// Wine's text format), so a program in that prefix sees what we write; every
// write replaces the file atomically. Strings are UTF-8 on our side.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tolvar {

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // Each returns 0, 2 when the value is missing, 13 when it has another type,
  // or a system error code of the store.
  virtual uint32_t getDword(const std::string& name, uint32_t* out) = 0;
  virtual uint32_t getString(const std::string& name, std::string* out) = 0;
  virtual uint32_t setDword(const std::string& name, uint32_t value) = 0;
  virtual uint32_t setString(const std::string& name, const std::string& value) = 0;
  // 2 when the value is missing.
  virtual uint32_t deleteValue(const std::string& name) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens an existing key below HKEY_CURRENT_USER, path parts separated by
  // '\'; a key is never created. Null and *error set (2) when it is missing.
  virtual std::unique_ptr<RegistryKey> openCurrentUserKey(const std::string& path, uint32_t* error) = 0;
  // From holdChanges() on, the changes made through this registry's keys are
  // kept in memory; commitChanges() writes them all in one replace of the
  // store (0 or its error) and ends the holding; with nothing to write it
  // still clears what an interrupted earlier write left. Changes never
  // committed are dropped.
  virtual void holdChanges() {}
  virtual uint32_t commitChanges() { return 0; }
};

// The registry of this user on this system, where the system has one
// (Windows); null on Linux, where the IDE's registry is a Wine prefix's.
std::unique_ptr<Registry> systemUserRegistry();

// The per-user registry of the Wine prefix folder (prefix/user.reg).
std::unique_ptr<Registry> wineUserRegistry(const std::filesystem::path& prefix);

// Wine's text form of a key or value name or string (backslash, the quote
// characters given and control characters escaped, characters above 127 as
// \x with hex digits, four of them when a hex digit follows), and back.
std::string wineEscape(const std::u16string& text, const char* quotes);
std::u16string wineUnescape(const std::string& text);

}  // namespace tolvar
