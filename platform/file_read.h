// A file opened for reading as the code-file loader needs it: without
// blocking on a pipe or a device and without becoming its controlling
// terminal; what it is, its size, and reads at an offset.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvar {

class ReadableFile {
 public:
  enum class Kind { Missing, Unreadable, Regular, Folder, Pipe, Device, Socket };

  explicit ReadableFile(const std::string& path);
  ~ReadableFile();
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;

  Kind kind() const { return kind_; }
  // The errno of a failed open or status read (Missing, Unreadable); on
  // Windows the errno value that stands for the system's error.
  int error() const { return error_; }
  uint64_t size() const { return size_; }
  // Reads up to n bytes at offset: the count read, 0 at the end, -1 on an
  // error.
  int64_t readAt(uint64_t offset, void* buffer, size_t n);

 private:
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE
#else
  int fd_ = -1;
#endif
  Kind kind_ = Kind::Unreadable;
  int error_ = 0;
  uint64_t size_ = 0;
};

}  // namespace tolvar
