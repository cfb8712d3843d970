// The journal of an in-place write. Where the folder of a file takes no new
// file, the writer rewrites the file itself; before its first byte goes into
// the file, the whole new content is kept in a journal in the user's state
// folder ($XDG_STATE_HOME/tolvar, else ~/.local/state/tolvar), synced to
// disk, and removed after the last byte. A journal that a killed or failed
// write left is carried out by the next write of that file, so the file ends
// whole: its new content, never half of it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace tolvar {

// The folder journals are kept in; empty when the user has none.
std::filesystem::path journalFolder();
// The journal of a target (its path as the writer resolved it); empty when
// there is no journal folder.
std::filesystem::path journalPathOf(const std::filesystem::path& target);

// Writes all of size bytes into an open file descriptor: 0 or an error code.
uint32_t writeAllBytes(int fd, const char* bytes, size_t size);

// Writes bytes into an open file: 0 or an error code.
using JournalWrite = std::function<uint32_t(int fd, const char* bytes, size_t size)>;
// Keeps the new content of target (the file with this device and inode)
// in journal, synced with its folder. On failure no journal is left.
uint32_t writeJournal(const std::filesystem::path& journal, const std::filesystem::path& target, uint64_t device,
                      uint64_t inode, const char* data, size_t size, const JournalWrite& write);
// Removes a journal whose write is done.
uint32_t removeJournal(const std::filesystem::path& journal);

// Carries out the in-place write of target that a journal holds and removes
// the journal; a journal cut short, or one of a file replaced since, is only
// removed. 0 when none is left; else the error, and the journal stays.
uint32_t completeInterruptedWrite(const std::filesystem::path& target);

}  // namespace tolvar
