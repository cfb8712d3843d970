// Per-user profile store: company key, application key (the executable's
// base name) and sections holding integers, strings and binary values.
// On Linux one INI file per application under $XDG_CONFIG_HOME/<company>/,
// replaced atomically on every write; on Windows the registry
// (platform/profile_store.h).
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_write.h"
#include "platform/profile_store.h"

namespace tolvar {

inline constexpr const char* kCompanyKey = "Local AppWizard-Generated Applications";

class Settings {
 public:
  // The store of one application, in the user's configuration folder.
  static Settings forApplication(const std::string& company, const std::string& application);
  // A store kept in the given file (tests).
  explicit Settings(std::filesystem::path file);

  std::optional<int> getInt(const std::string& section, const std::string& key) const;
  int getInt(const std::string& section, const std::string& key, int defaultValue) const;
  std::optional<std::string> getString(const std::string& section, const std::string& key) const;
  std::optional<std::vector<uint8_t>> getBinary(const std::string& section, const std::string& key) const;

  // Each write returns 0 or a system error code.
  uint32_t setInt(const std::string& section, const std::string& key, int value);
  uint32_t setString(const std::string& section, const std::string& key, const std::string& value);
  uint32_t setBinary(const std::string& section, const std::string& key, const std::vector<uint8_t>& value);
  uint32_t remove(const std::string& section, const std::string& key);

  const std::filesystem::path& file() const { return file_; }

 private:
  using Sections = std::map<std::string, std::map<std::string, std::string>>;
  // The file's text and its sections, read by the shared INI reader in its
  // settings dialect (text/ini_reader.h).
  std::string text() const;
  Sections load() const;
  uint32_t store(const Sections& sections);
  std::optional<std::string> raw(const std::string& section, const std::string& key) const;
  uint32_t put(const std::string& section, const std::string& key, const std::string& value, ProfileValueType type);

  std::filesystem::path file_;
  std::string systemKey_;  // the system store's key, when the profile is kept there
};

}  // namespace tolvar
