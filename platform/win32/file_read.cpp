/*
 * Opens a path, sorts what it finds into a kind, and reads from it at given offsets. The
 * constructor reports failure through kind_ and error_. The handle is kept for whatever could be
 * opened, folders and devices included, so the kind should be looked at before reading.
 */
#include "platform/file_read.h"

#include <windows.h>

#include <cerrno>

#include "platform/win32/wide.h"

namespace tolvar {

namespace {

// error() is an errno value on every system.
int errnoOf(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_INVALID_NAME: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return EIO;
  }
}

}  // namespace

ReadableFile::ReadableFile(const std::string& path) {
  // Backup semantics open folders too, which are then told apart.
  HANDLE h = ::CreateFileW(win32::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error_ = errnoOf(::GetLastError());
    // A missing folder on the way counts as Missing too, since both codes become ENOENT. A file
    // locked by another program is EBUSY and so Unreadable.
    kind_ = error_ == ENOENT ? Kind::Missing : Kind::Unreadable;
    return;
  }
  handle_ = h;
  BY_HANDLE_FILE_INFORMATION info{};
  const DWORD type = ::GetFileType(h);
  if (type == FILE_TYPE_PIPE) {
    kind_ = Kind::Pipe;
  } else if (type != FILE_TYPE_DISK) {
    kind_ = Kind::Device;
  } else if (!::GetFileInformationByHandle(h, &info)) {
    error_ = errnoOf(::GetLastError());
    kind_ = Kind::Unreadable;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    kind_ = Kind::Folder;
  } else {
    kind_ = Kind::Regular;
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301.
    size_ = uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  }
}

ReadableFile::~ReadableFile() {
  if (handle_) ::CloseHandle(handle_);
}

int64_t ReadableFile::readAt(uint64_t offset, void* buffer, size_t n) {
  if (!handle_) return -1;
  // The offset travels with the call, so no seek is needed; the handle was not opened for
  // overlapped use, so ReadFile still waits for the data.
  OVERLAPPED at{};
  at.Offset = DWORD(offset);
  at.OffsetHigh = DWORD(offset >> 32);
  DWORD got = 0;
  // At most 1 GiB a call, which keeps the count within a DWORD; a caller wanting more must go on
  // from the count returned.
  const DWORD want = n > 0x40000000 ? 0x40000000 : DWORD(n);
  // With an offset given, a read at or past the end fails with ERROR_HANDLE_EOF, which is answered
  // as 0 bytes.
  if (!::ReadFile(handle_, buffer, want, &got, &at)) return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return int64_t(got);
}

}  // namespace tolvar
