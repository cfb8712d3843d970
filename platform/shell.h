// Shell services: the program's own path, folders, and opening a file or an
// address with its default handler.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace tolvar {

std::filesystem::path executablePath();
std::filesystem::path executableDir();
std::string executableBaseName();
// The folder for temporary files; empty when the system has none.
std::filesystem::path tempDir();
// The name of the account this process runs as; empty when it has none.
std::string accountName();

class Shell {
 public:
  virtual ~Shell() = default;
  // Opens a file or an address with its default handler; does not wait.
  virtual void open(const std::string& target) = 0;
};

// The real shell (xdg-open on Linux).
Shell& systemShell();

// Creates a folder with all its parents; an existing folder is success.
uint32_t createFolderWithParents(const std::filesystem::path& folder);

// Gives a file or folder just made the owner and group of the folder it lies
// in, where this program may give them (run as root in a user's tree), so
// that the user can later change or remove it; elsewhere nothing changes.
void takeOwnerOfFolder(const std::filesystem::path& made);

}  // namespace tolvar
