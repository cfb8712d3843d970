// Small fixtures of the setup's tests: a Wine prefix holding an IDE folder
// (TOOLS.INI, UV4.exe, the per-user registry), PE files with a version
// resource built here, the setup's own folder with the shipped files.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/resources.h"
#include "platform/shell.h"
#include "setup/ide_integration.h"

namespace tolvar::setup::testing {

namespace fs = std::filesystem;

inline fs::path tempFolder(const std::string& name) {
  auto dir = fs::temp_directory_path() / ("tolvar-setup-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every file below a folder (links as their target), folders left out.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) files[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) files[rel] = readText(it->path());
  }
  return files;
}

inline void writeText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A PE file (PE32 or PE32+) with one .rsrc section holding a version resource
// whose product version is v (file version v as well).
inline std::vector<uint8_t> buildPe(Version v, bool pe32plus = false, bool withVersion = true) {
  std::vector<uint8_t> b(0x200, 0);
  auto put16 = [&](size_t at, uint32_t x) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = uint8_t(x);
    b[at + 1] = uint8_t(x >> 8);
  };
  auto put32 = [&](size_t at, uint32_t x) {
    put16(at, x & 0xFFFF);
    put16(at + 2, x >> 16);
  };
  b[0] = 'M';
  b[1] = 'Z';
  put32(0x3C, 0x40);
  put32(0x40, 0x00004550);
  const size_t coff = 0x44, opt = 0x58;
  const uint32_t optSize = pe32plus ? 240 : 224;
  put16(coff, pe32plus ? 0x8664 : 0x14C);
  put16(coff + 2, 1);
  put16(coff + 16, optSize);
  put16(coff + 18, 0x102);
  put16(opt, pe32plus ? 0x20B : 0x10B);
  const size_t countAt = opt + (pe32plus ? 108 : 92), dirs = opt + (pe32plus ? 112 : 96);
  put32(countAt, 16);
  const uint32_t rva = 0x1000, raw = 0x200;
  const uint32_t verAt = 0x58, verSize = 40 + 52, rsrcSize = verAt + verSize;
  put32(dirs + 16, rva);
  put32(dirs + 20, rsrcSize);
  const size_t sec = opt + optSize;
  const char name[8] = ".rsrc";
  for (int i = 0; i < 8; ++i) b[sec + size_t(i)] = uint8_t(name[i]);
  put32(sec + 8, rsrcSize);
  put32(sec + 12, rva);
  put32(sec + 16, 0x200);
  put32(sec + 20, raw);
  b.resize(raw + 0x200, 0);
  // Type directory -> name directory -> language directory -> data entry.
  put16(raw + 14, 1);
  put32(raw + 16, withVersion ? 16 : 3);
  put32(raw + 20, 0x80000000u | 0x18);
  put16(raw + 0x18 + 14, 1);
  put32(raw + 0x18 + 16, 1);
  put32(raw + 0x18 + 20, 0x80000000u | 0x30);
  put16(raw + 0x30 + 14, 1);
  put32(raw + 0x30 + 16, 0x409);
  put32(raw + 0x30 + 20, 0x48);
  put32(raw + 0x48, rva + verAt);
  put32(raw + 0x48 + 4, verSize);
  const size_t ver = raw + verAt;
  put16(ver, verSize);
  put16(ver + 2, 52);
  const char key[] = "VS_VERSION_INFO";
  for (size_t i = 0; i < sizeof key; ++i) put16(ver + 6 + i * 2, uint8_t(key[i]));
  const size_t fixed = ver + 40;
  put32(fixed, 0xFEEF04BD);
  put32(fixed + 4, 0x10000);
  put32(fixed + 8, v.mostSignificant());
  put32(fixed + 12, v.leastSignificant());
  put32(fixed + 16, v.mostSignificant());
  put32(fixed + 20, v.leastSignificant());
  return b;
}

inline void writeBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline const char* kUserRegHead =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[Software\\\\Keil\\\\\\xb5Vision5\\\\ToolM] 1700000000\n"
    "#time=1d9f0a0b0c0d0e0\n";

inline const char* kUserRegTail =
    "\n"
    "[Software\\\\Wine\\\\Fonts] 1700000000\n"
    "#time=1d9f0a0b0c0d0e0\n"
    "\"Codepages\"=\"1252,437\"\n";

// A Wine prefix with the IDE in C:\Keil_v5, and the setup's own folder.
struct MdkPrefix {
  fs::path root, prefix, mdk, own;

  explicit MdkPrefix(const std::string& name, const std::string& toolMValues = "") {
    root = tempFolder(name);
    prefix = root / "wine";
    fs::create_directories(prefix / "drive_c" / "Keil_v5" / "ARM");
#ifndef _WIN32  // on Windows the IDE's folder is a folder of the system itself
    fs::create_directories(prefix / "dosdevices");
    fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
#endif
    mdk = prefix / "drive_c" / "Keil_v5";
    fs::copy_file(fs::path(TOLVAR_FIXTURES) / "setup" / "TOOLS.INI", mdk / "TOOLS.INI");
    writeBytes(mdk / "UV4" / "UV4.exe", buildPe(Version{{5, 38, 0, 0}}));
    writeText(prefix / "user.reg", std::string(kUserRegHead) + toolMValues + kUserRegTail);
    own = root / "setup";
    for (const auto& f : shippedFiles()) writeText(own / f, "contents of " + f);
    writeText(own / "zentrio.M0Plus_DFP.1.0.2.pack", "pack");
    writeText(own / "Extra.PACK", "pack");
    writeText(own / "notes.txt", "not a pack");
  }
  ~MdkPrefix() { fs::remove_all(root); }

  fs::path toolsIni() const { return mdk / "TOOLS.INI"; }
  fs::path driverFolder() const { return mdk / "ARM" / "zentrio" / "M0Plus_Brisa"; }
  std::string chosenToolsIni() const { return (mdk / "Tools.ini").string(); }
};

// Starts with "unset" so a test sees whether the state was set at all.
struct FakeView : HeadlessSetupView {
  FakeView() { installText = "unset"; }
};

class RecordingShell : public Shell {
 public:
  void open(const std::string& target) override { opened.push_back(target); }
  std::vector<std::string> opened;
};

}  // namespace tolvar::setup::testing
