// The version note read from an ELF file on disk (the setup and the programs
// read it from the driver library before loading it): any bytes as the file,
// and any bytes as the notes of a well-formed file, so the note walk is
// reached too. It reads or refuses, never past the file.
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/module.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// A 64-bit ELF header with one section header (SHT_NOTE) whose contents are notes.
std::string elfWithNotes(std::string_view notes, bool lie) {
  std::string f(64, '\0');
  std::memcpy(f.data(), "\x7f" "ELF\x02\x01\x01", 7);
  const uint64_t shoff = 64 + notes.size();
  const uint16_t shentsize = 64, shnum = 1;
  std::memcpy(&f[0x28], &shoff, 8);
  std::memcpy(&f[0x3A], &shentsize, 2);
  std::memcpy(&f[0x3C], &shnum, 2);
  f.append(notes);
  std::string sh(64, '\0');
  const uint32_t type = 7;
  const uint64_t off = 64, size = notes.size() + (lie ? 4096 : 0);
  std::memcpy(&sh[4], &type, 4);
  std::memcpy(&sh[0x18], &off, 8);
  std::memcpy(&sh[0x20], &size, 8);
  return f + sh;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path file = tolvar::fuzz::scratchFolder() / "module.so";
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tolvar::Version v;
  tolvar::fuzz::writeFile(file, bytes);
  (void)tolvar::readElfVersionNote(file, &v);
  if (size) {
    tolvar::fuzz::writeFile(file, elfWithNotes(bytes.substr(1), data[0] & 1));
    (void)tolvar::readElfVersionNote(file, &v);
  }
  return 0;
}
