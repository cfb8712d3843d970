// Whether the wineserver of a Wine prefix is running. While it runs it holds
// the prefix's registry in memory and writes it back over user.reg when it
// saves or ends, so an edit made to the file meanwhile is lost.
#pragma once
#include <filesystem>

namespace tolvar {

struct WineServerState {
  bool running = false;
  std::filesystem::path lockFile;  // the lock the running server holds
};

// A running wineserver holds a lock on the file "lock" in its folder
// "server-DEV-INODE" (the prefix folder's device and inode in hexadecimal),
// which lies in "/tmp/.wine-UID", or, for Wine built to keep it below TMPDIR,
// in the folder of TMPDIR that the prefix's file "wineserver" names. Never
// running on a system without Wine prefixes (Windows).
WineServerState wineServerState(const std::filesystem::path& prefix);

}  // namespace tolvar
