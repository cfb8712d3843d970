// Loaded libraries: load by path, look up symbols and data exports, read the
// library's resources and its file version.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/resources.h"

namespace tolvar {

class Module {
 public:
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Loads a library; null and *error set (system error code) on failure.
  static std::unique_ptr<Module> load(const std::filesystem::path& path, uint32_t* error = nullptr);

  void* symbol(const char* name) const;
  template <typename T>
  T function(const char* name) const { return reinterpret_cast<T>(symbol(name)); }

  const ResourceTable* resources() const;
  std::optional<ResourceBytes> resource(std::string_view type, uint32_t id) const;
  std::optional<Version> fileVersion() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  Module(void* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::filesystem::path path_;
};

// The platform's file name of a library with the given base name
// ("HexEdit" -> "libHexEdit.so" on Linux, "HexEdit.dll" on Windows).
std::string libraryFileName(const std::string& baseName);
// The same for a program ("Tolvar_Programmer" -> "Tolvar_Programmer.exe" on Windows).
std::string executableFileName(const std::string& baseName);

// The file version of a program or library on disk, without loading it: the
// VERSIONINFO of a Windows file (GetFileVersionInfoW), the version note of
// one of our ELF files. Returns 0 or a system error code.
uint32_t readFileVersion(const std::filesystem::path& path, Version* out);

// Reads the version note that our build embeds in every ELF file, from the
// file on disk, without loading it. Returns 0 or a system error code.
uint32_t readElfVersionNote(const std::filesystem::path& path, Version* out);

}  // namespace tolvar
