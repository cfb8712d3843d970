#include "platform/module.h"

#include <windows.h>

#include <vector>

#include "platform/elf_version_note.h"
#include "platform/errors.h"
#include "platform/win32/wide.h"

namespace tolvar {

// A library stays loaded until the process ends, as on Linux: the driver
// keeps its devices for threads that may still be inside it.
Module::~Module() = default;

std::unique_ptr<Module> Module::load(const std::filesystem::path& path, uint32_t* error) {
  // The library's own folder first for the libraries it needs; no error box.
  const UINT oldMode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE handle = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const uint32_t e = handle ? kOk : win32::lastWindowsError(kErrorModNotFound);
  ::SetErrorMode(oldMode);
  if (error) *error = e;
  setLastError(e);
  if (!handle) return nullptr;
  return std::unique_ptr<Module>(new Module(handle, path));
}

void* Module::symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

// A Windows library carries its resources as Windows resources, not as a
// table (the table's export would be a name beyond its C interface).
const ResourceTable* Module::resources() const { return nullptr; }

std::optional<ResourceBytes> Module::resource(std::string_view type, uint32_t id) const {
  auto module = static_cast<HMODULE>(handle_);
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), win32::wide(type).c_str());
  if (!found) return std::nullopt;
  HGLOBAL loaded = ::LoadResource(module, found);
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  if (!bytes) return std::nullopt;
  return ResourceBytes(static_cast<const uint8_t*>(bytes), ::SizeofResource(module, found));
}

std::optional<Version> Module::fileVersion() const {
  Version v;
  if (readFileVersion(path_, &v) == kOk) return v;
  return std::nullopt;
}

std::string libraryFileName(const std::string& baseName) { return baseName + ".dll"; }
std::string executableFileName(const std::string& baseName) { return baseName + ".exe"; }

uint32_t readFileVersion(const std::filesystem::path& path, Version* out) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return win32::lastWindowsError(kErrorResourceTypeNotFound);
  std::vector<unsigned char> data(size);
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return win32::lastWindowsError();
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || length < sizeof *fixed ||
      fixed->dwSignature != 0xFEEF04BD)
    return kErrorResourceTypeNotFound;
  out->part[0] = HIWORD(fixed->dwFileVersionMS);
  out->part[1] = LOWORD(fixed->dwFileVersionMS);
  out->part[2] = HIWORD(fixed->dwFileVersionLS);
  out->part[3] = LOWORD(fixed->dwFileVersionLS);
  return kOk;
}

// Our ELF files (the Linux build's) carry their version in a note; the
// reader is the same on every system.
uint32_t readElfVersionNote(const std::filesystem::path& path, Version* out) {
  win32::Handle h(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h) return kErrorFileNotFound;
  LARGE_INTEGER size{};
  if (::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileSizeEx(h.get(), &size)) return kErrorBadFormat;
  auto readAt = [&h](uint64_t offset, void* buffer, size_t n) {
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    return ::ReadFile(h.get(), buffer, DWORD(n), &got, &at) && got == n;
  };
  return findElfVersionNote(readAt, uint64_t(size.QuadPart), out);
}

}  // namespace tolvar
