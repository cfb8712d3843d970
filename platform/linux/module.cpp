#include "platform/module.h"

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "platform/errors.h"

namespace tolvar {

Module::~Module() {
  if (handle_) dlclose(handle_);
}

std::unique_ptr<Module> Module::load(const std::filesystem::path& path, uint32_t* error) {
  std::error_code ec;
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
  return fn ? fn() : nullptr;
}

std::optional<ResourceBytes> Module::resource(std::string_view type, uint32_t id) const {
  return findResource(resources(), type, id);
}

std::optional<Version> Module::fileVersion() const {
  if (auto v = tableVersion(resources())) return v;
  Version v;
  if (readElfVersionNote(path_, &v) == kOk) return v;
  return std::nullopt;
}

std::string libraryFileName(const std::string& baseName) {
#ifdef _WIN32
  return baseName + ".dll";
#else
  return "lib" + baseName + ".so";
#endif
}

namespace {

template <typename T>
bool readAt(const std::vector<char>& f, uint64_t off, T* out) {
  if (off > f.size() || f.size() - off < sizeof(T)) return false;
  std::memcpy(out, f.data() + off, sizeof(T));
  return true;
}

// Walks the notes of one SHT_NOTE section for ours.
bool scanNotes(const std::vector<char>& f, uint64_t off, uint64_t size, Version* out) {
  if (off > f.size() || size > f.size() - off) return false;
  uint64_t end = off + size;
  while (off + 12 <= end) {
    uint32_t namesz = 0, descsz = 0, type = 0;
    readAt(f, off, &namesz);
    readAt(f, off + 4, &descsz);
    readAt(f, off + 8, &type);
    uint64_t name = off + 12;
    uint64_t desc = name + ((uint64_t(namesz) + 3) & ~uint64_t(3));
    uint64_t next = desc + ((uint64_t(descsz) + 3) & ~uint64_t(3));
    if (next > end || next <= off) return false;
    if (namesz == 7 && type == 1 && descsz == 8 && std::memcmp(f.data() + name, "Tolvar", 7) == 0) {
      for (int i = 0; i < 4; ++i) readAt(f, desc + 2 * uint64_t(i), &out->part[i]);
      return true;
    }
    off = next;
  }
  return false;
}

}  // namespace

uint32_t readElfVersionNote(const std::filesystem::path& path, Version* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return kErrorFileNotFound;
  std::vector<char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (f.size() < 64 || std::memcmp(f.data(), "\x7f" "ELF", 4) != 0 || f[5] != 1) return kErrorBadFormat;
  bool is64 = f[4] == 2;
  uint64_t shoff;
  uint16_t shentsize, shnum;
  if (is64) {
    readAt(f, 0x28, &shoff);
    readAt(f, 0x3A, &shentsize);
    readAt(f, 0x3C, &shnum);
  } else {
    uint32_t off32;
    readAt(f, 0x20, &off32);
    shoff = off32;
    readAt(f, 0x2E, &shentsize);
    readAt(f, 0x30, &shnum);
  }
  for (uint32_t i = 0; i < shnum; ++i) {
    uint64_t sh = shoff + uint64_t(i) * shentsize;
    uint32_t type = 0;
    if (!readAt(f, sh + 4, &type)) return kErrorBadFormat;
    if (type != 7 /* SHT_NOTE */) continue;
    uint64_t off, size;
    if (is64) {
      if (!readAt(f, sh + 0x18, &off) || !readAt(f, sh + 0x20, &size)) return kErrorBadFormat;
    } else {
      uint32_t o, s;
      if (!readAt(f, sh + 0x10, &o) || !readAt(f, sh + 0x14, &s)) return kErrorBadFormat;
      off = o;
      size = s;
    }
    if (scanNotes(f, off, size, out)) return kOk;
  }
  return kErrorResourceTypeNotFound;
}

}  // namespace tolvar
