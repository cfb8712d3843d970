/*
 * Loads shared libraries and reads the resources and version they carry. Module::load wraps the
 * dlopen handle, and symbol lookups go through that handle; resources come from the table that an
 * exported function returns. Versions can also be read straight from an ELF file on disk without
 * loading it, which is the fallback for a module whose table gives none.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/elf_version_note.h"
#include "platform/errors.h"

namespace tolvar {

Module::~Module() {
  if (handle_) dlclose(handle_);
}

std::unique_ptr<Module> Module::load(const std::filesystem::path& path, uint32_t* error) {
  std::error_code ec;
  // Tells a missing file from one that is there but will not load; dlopen returns null for both.
  if (!std::filesystem::exists(path, ec)) {
    if (error) *error = kErrorModNotFound;
    setLastError(kErrorModNotFound);
    return nullptr;
  }
  // A library stays mapped until the process ends (RTLD_NODELETE): the
  // driver keeps its devices for threads that may still be inside it, and
  // the hex view's class stays registered with Qt. Dropping the Module only
  // gives up the handle.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    if (error) *error = kErrorBadFormat;
    setLastError(kErrorBadFormat);
    return nullptr;
  }
  if (error) *error = kOk;
  return std::unique_ptr<Module>(new Module(handle, path));
}

void* Module::symbol(const char* name) const { return dlsym(handle_, name); }

const ResourceTable* Module::resources() const {
  using Fn = const ResourceTable* (*)();
  auto fn = function<Fn>("tolvar_resources");
  // A library without this export is still usable; it just has no table.
  return fn ? fn() : nullptr;
}

std::optional<ResourceBytes> Module::resource(std::string_view type, uint32_t id) const {
  return findResource(resources(), type, id);
}

std::optional<Version> Module::fileVersion() const {
  // The table in memory comes first; the file is opened only when it yields no version.
  if (auto v = tableVersion(resources())) return v;
  Version v;
  if (readElfVersionNote(path_, &v) == kOk) return v;
  return std::nullopt;
}

std::string libraryFileName(const std::string& baseName) { return "lib" + baseName + ".so"; }
std::string executableFileName(const std::string& baseName) { return baseName; }

uint32_t readFileVersion(const std::filesystem::path& path, Version* out) { return readElfVersionNote(path, out); }

uint32_t readElfVersionNote(const std::filesystem::path& path, Version* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kErrorFileNotFound;
  struct stat st {};
  uint32_t result = kErrorBadFormat;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Gives the parser random access by absolute offset. It succeeds only if all n bytes arrive,
    // so a read past the end of the file is a failure rather than a short result.
    auto readAt = [fd](uint64_t offset, void* buffer, size_t n) {
      auto* p = static_cast<uint8_t*>(buffer);
      while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, off_t(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
        offset += uint64_t(r);
      }
      return true;
    };
    result = findElfVersionNote(readAt, uint64_t(st.st_size), out);
  }
  ::close(fd);
  return result;
}

}  // namespace tolvar
