// A file that only grows: each line is appended whole in one write and
// handed to the system at once (no buffer of ours holds it), so what a run
// logged stays when the program is interrupted; the file is never
// truncated. Several writers may append to the same file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tolvar {

class AppendFile {
 public:
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens path for appending, creating it when missing. Null and *error (a
  // system error code) when it cannot; a folder, device, FIFO or socket is
  // refused.
  static std::unique_ptr<AppendFile> open(const std::filesystem::path& path, uint32_t* error);
  // Appends text and a line break: 0 or a system error code.
  uint32_t appendLine(const std::string& text);

 private:
  explicit AppendFile(intptr_t fd) : fd_(fd) {}
  intptr_t fd_;  // a descriptor on Linux, a HANDLE on Windows
};

}  // namespace tolvar
