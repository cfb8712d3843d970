#include "platform/file_write.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <random>
#include <string>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/win32/wide.h"

namespace tolvar {

namespace fs = std::filesystem;

namespace {


std::mutex hookMutex;
FileFaultHook faultHook;

uint32_t injected(FileStep step, const fs::path& path) {
  FileFaultHook hook;
  {
    std::lock_guard<std::mutex> lock(hookMutex);
    hook = faultHook;
  }
  const int e = hook ? hook(step, path) : 0;
  return e ? errorFromErrno(e) : kOk;
}

// What a path is, by its attributes and, for what is no folder, by the kind
// of object it opens (a device name such as NUL or COM1 is no disk file).
enum class Kind { Missing, Regular, Folder, Device, Pipe };

Kind kindOf(const fs::path& path, DWORD* attributes = nullptr) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  if (attributes) *attributes = a;
  if (a == INVALID_FILE_ATTRIBUTES) {
    // Device names exist in every folder without attributes of their own.
    win32::Handle h(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!h) return Kind::Missing;
    const DWORD type = ::GetFileType(h.get());
    return type == FILE_TYPE_PIPE ? Kind::Pipe : type == FILE_TYPE_DISK ? Kind::Regular : Kind::Device;
  }
  if (a & FILE_ATTRIBUTE_DIRECTORY) return Kind::Folder;
  return Kind::Regular;
}

uint32_t kindError(Kind kind) { return kind == Kind::Folder ? kErrorAccessDenied : kErrorNotSupported; }

uint32_t writeAll(HANDLE h, const char* p, size_t size) {
  while (size > 0) {
    DWORD n = 0;
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : DWORD(size);
    if (!::WriteFile(h, p, chunk, &n, nullptr)) return win32::lastWindowsError();
    p += n;
    size -= n;
  }
  return kOk;
}

// In two halves with the fault seam between them, as on Linux.
uint32_t writeWithSeam(HANDLE h, const fs::path& path, const char* p, size_t size) {
  const size_t half = size / 2;
  if (uint32_t err = writeAll(h, p, half)) return err;
  if (uint32_t err = injected(FileStep::Write, path)) return err;
  return writeAll(h, p + half, size - half);
}

// The whole content into the existing file, where no new file can be made
// beside it.
uint32_t writeInPlace(const fs::path& path, const char* data, size_t size) {
  win32::Handle h(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_WRITE_THROUGH, nullptr));
  if (!h) return win32::lastWindowsError();
  if (uint32_t err = writeWithSeam(h.get(), path, data, size)) return err;
  if (!::SetEndOfFile(h.get()) || !::FlushFileBuffers(h.get())) return win32::lastWindowsError();
  return kOk;
}

// A new temporary beside the target, opened for writing and shared with
// nobody: while we hold it, no other writer can take it for stale.
HANDLE createTemporary(const fs::path& target, fs::path* out) {
  static std::mt19937 random(std::random_device{}() ^ ::GetCurrentProcessId());
  static std::mutex randomMutex;
  const std::string prefix = temporaryPrefixOf(utf8FromPath(target.filename()));
  const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    {
      std::lock_guard<std::mutex> lock(randomMutex);
      for (size_t i = 0; i < kTemporaryRandomLetters; ++i) name.push_back(letters[random() % 62]);
    }
    *out = target.parent_path() / pathFromUtf8(name);
    HANDLE h = ::CreateFileW(out->c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return h;
  }
  return INVALID_HANDLE_VALUE;
}

// An existing file under the name it has on disk: the file system matches
// names without regard to case, and a replacement keeps the name's case.
fs::path onDiskName(const fs::path& path) {
  WIN32_FIND_DATAW found;
  HANDLE h = ::FindFirstFileW(path.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return path;
  ::FindClose(h);
  return path.parent_path() / found.cFileName;
}

uint32_t replaceFile(const fs::path& requested, const void* data, size_t size) {
  const fs::path path = onDiskName(requested);
  DWORD attributes = 0;
  const Kind kind = kindOf(path, &attributes);
  const bool exists = kind != Kind::Missing;
  if (exists && kind != Kind::Regular) return kindError(kind);
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) return kErrorAccessDenied;
  removeStaleTemporaries(path);

  const char* bytes = static_cast<const char*>(data);
  fs::path temporary;
  uint32_t err = injected(FileStep::Create, path);
  HANDLE h = err ? INVALID_HANDLE_VALUE : createTemporary(path, &temporary);
  if (h == INVALID_HANDLE_VALUE) {
    if (!err) err = win32::lastWindowsError();
    if (exists && err == kErrorAccessDenied) return writeInPlace(path, bytes, size);
    return err;
  }
  win32::Handle file(h);
  auto fail = [&](uint32_t e) {
    ::CloseHandle(file.release());
    ::DeleteFileW(temporary.c_str());
    return e;
  };
  if ((err = writeWithSeam(h, path, bytes, size))) return fail(err);
  if (!::FlushFileBuffers(h)) return fail(win32::lastWindowsError());
  if ((err = injected(FileStep::Rename, path))) return fail(err);
  ::CloseHandle(file.release());
  // ReplaceFileW keeps the replaced file's attributes and security; a new
  // file is moved into place. Both reach the disk before they return.
  BOOL moved = exists && ::ReplaceFileW(path.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                        nullptr, nullptr);
  if (!moved)
    moved = ::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!moved) {
    err = win32::lastWindowsError();
    ::DeleteFileW(temporary.c_str());
    if (exists && (err == kErrorAccessDenied || err == kErrorSharingViolation)) return writeInPlace(path, bytes, size);
    return err;
  }
  return kOk;
}

}  // namespace

void setFileFaultHook(FileFaultHook hook) {
  std::lock_guard<std::mutex> lock(hookMutex);
  faultHook = std::move(hook);
}

std::string fileKindName(const fs::path& path) {
  switch (kindOf(path)) {
    case Kind::Folder: return "a directory";
    case Kind::Device: return "a device";
    case Kind::Pipe: return "a FIFO";
    default: return {};
  }
}

// The file's mode has no meaning on Windows: a replaced file keeps its
// attributes, a new one gets the folder's defaults.
uint32_t writeFileAtomically(const fs::path& path, const void* data, size_t size) {
  return replaceFile(path, data, size);
}

uint32_t writeFileAtomically(const fs::path& path, const void* data, size_t size, unsigned) {
  return replaceFile(path, data, size);
}

uint32_t readRegularFile(const fs::path& path, size_t maxBytes, std::string* out) {
  out->clear();
  const Kind kind = kindOf(path);
  if (kind == Kind::Folder || kind == Kind::Device || kind == Kind::Pipe) return kindError(kind);
  win32::Handle h(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return win32::lastWindowsError();
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return kErrorNotSupported;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h.get(), &size)) return win32::lastWindowsError();
  if (uint64_t(size.QuadPart) > maxBytes) return kErrorNotEnoughMemory;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) {
      out->clear();
      return win32::lastWindowsError();
    }
    if (n == 0) return kOk;
    if (out->size() + n > maxBytes) {
      out->clear();
      return kErrorNotEnoughMemory;
    }
    out->append(buf, n);
  }
}

// A writer holds its temporary open and shared with nobody until it is
// moved into place, so a temporary that can be deleted is stale.
void removeStaleTemporaries(const fs::path& target) {
  std::error_code ec;
  const std::string name = utf8FromPath(target.filename());
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (isOurTemporaryOf(utf8FromPath(e.path().filename()), name) && e.is_regular_file(ec))
      ::DeleteFileW(e.path().c_str());
}

uint32_t removeFile(const fs::path& path) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = ::GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? kOk : uint32_t(e);
  }
  if (a & FILE_ATTRIBUTE_DIRECTORY) return kErrorAccessDenied;
  if (uint32_t err = injected(FileStep::Remove, path)) return err;
  if (!::DeleteFileW(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) return win32::lastWindowsError();
  return kOk;
}

}  // namespace tolvar
