// Writing and reading the files the programs keep (settings, projects, the
// form picture, images, the IDE's TOOLS.INI and user.reg).
//
// A write replaces the file through a temporary file beside it and a rename,
// so the old file stays whole until the new one is complete. A symbolic link
// is followed and its target replaced; a directory, device, FIFO or socket is
// refused and left as it is. Where the folder does not allow a new file (or
// the file cannot be renamed over, as a file mounted on its own), the whole
// content is written into the existing file in place, as safely: its room is
// reserved before the first byte, and the new content is kept in a journal
// (file_journal.h) that the next write of the file carries out when this one
// stopped on the way. Temporary files of ours that a killed run left beside
// the target are removed by the next write.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tolvar {

// Writes bytes to path as above. Returns 0 or an error code: 5 for a
// directory, 50 for a device, FIFO or socket, else the failed call's error.
uint32_t writeFileAtomically(const std::filesystem::path& path, const void* data, size_t size);
// The same, giving the file the permission bits mode (07777 at most) instead
// of those of the file it replaces.
uint32_t writeFileAtomically(const std::filesystem::path& path, const void* data, size_t size, unsigned mode);

// Reads a whole regular file of at most maxBytes without ever blocking on a
// FIFO or device. Returns 0, 2 when missing, 5 for a directory, 50 for
// another kind of file, 8 when it is larger than maxBytes, or the read error.
uint32_t readRegularFile(const std::filesystem::path& path, size_t maxBytes, std::string* out);

// Removes the temporaries of target that a killed writer left (those no live
// writer holds); every write does this itself.
void removeStaleTemporaries(const std::filesystem::path& target);

// Removes a file (not a folder). A missing file is success.
uint32_t removeFile(const std::filesystem::path& path);

// What a path is when it is not a regular file: "a directory", "a device",
// "a FIFO", "a socket"; "" for a regular file or a missing path.
std::string fileKindName(const std::filesystem::path& path);

// The name a temporary file of ours beside target has (pattern for mkstemp):
// the target's name (cut short where the whole would pass 255 bytes),
// ".tmp-" and six letters or digits, the same on every system.
bool isOurTemporaryOf(const std::string& name, const std::string& targetName);
inline constexpr size_t kTemporaryRandomLetters = 6;
std::string temporaryPrefixOf(const std::string& targetName);

// Test seam: called before each step that changes the disk. Returning an
// errno value makes that step fail with it; the hook may also end the
// process to stand for a kill at that point.
// Create stands for making the temporary file beside the target, Reserve
// for taking the room of an in-place write; Write comes half way through
// each write (of a temporary, a journal, or the file in place).
enum class FileStep { Create, Write, Rename, Remove, Reserve };
using FileFaultHook = std::function<int(FileStep step, const std::filesystem::path& path)>;
void setFileFaultHook(FileFaultHook hook);

}  // namespace tolvar
