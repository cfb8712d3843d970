/*
 * Appends lines to a disk file through a handle kept as an integer in fd_. open() makes an object
 * only around a valid handle, so the other methods use it unchecked, and the destructor closes it.
 */
#include "platform/append_file.h"

#include <windows.h>

#include "platform/errors.h"

namespace tolvar {

AppendFile::~AppendFile() { ::CloseHandle(reinterpret_cast<HANDLE>(fd_)); }

std::unique_ptr<AppendFile> AppendFile::open(const std::filesystem::path& path, uint32_t* error) {
  // FILE_APPEND_DATA alone: every write lands at the end, also with other
  // writers; write-through hands each line to the disk at once.
  const HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = ::GetLastError();
    return nullptr;
  }
  // Device names such as NUL open too and are turned away here. No object owns the handle yet, so
  // it is closed by hand.
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    *error = kErrorNotSupported;
    ::CloseHandle(h);
    return nullptr;
  }
  *error = 0;
  return std::unique_ptr<AppendFile>(new AppendFile(reinterpret_cast<intptr_t>(h)));
}

uint32_t AppendFile::appendLine(const std::string& text) {
  // Text and newline go out in one write, so that another writer's line does not come between
  // them.
  const std::string line = text + "\n";
  DWORD written = 0;
  if (!::WriteFile(reinterpret_cast<HANDLE>(fd_), line.data(), DWORD(line.size()), &written, nullptr))
    return ::GetLastError();
  return written == line.size() ? 0 : kErrorWriteFault;
}

}  // namespace tolvar
