#include "platform/shell.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <vector>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/win32/wide.h"

namespace tolvar {

std::filesystem::path executablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path executableDir() { return executablePath().parent_path(); }

std::string executableBaseName() { return utf8FromPath(executablePath().stem()); }

std::filesystem::path tempDir() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return {};
  return std::filesystem::path(std::wstring(buffer, n));
}

std::string accountName() {
  wchar_t buffer[257];
  DWORD n = 257;
  if (!::GetUserNameW(buffer, &n) || n == 0) return "";
  return win32::narrow(std::wstring_view(buffer, n - 1));
}

namespace {

// The default handler of a file or an address; ShellExecuteW returns at
// once. The target is one string, never a command line.
class WindowsShell : public Shell {
 public:
  void open(const std::string& target) override {
    ::ShellExecuteW(nullptr, L"open", win32::wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
};

}  // namespace

Shell& systemShell() {
  static WindowsShell shell;
  return shell;
}

uint32_t createFolderWithParents(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return kOk;
  // Each missing folder from the top down.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = folder; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (!::CreateDirectoryW(it->c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      return win32::lastWindowsError();
  return std::filesystem::is_directory(folder, ec) ? kOk : uint32_t(kErrorPathNotFound);
}

// Files and folders take their owner from the folder's inherited security.
void takeOwnerOfFolder(const std::filesystem::path&) {}

}  // namespace tolvar
