#include "setup/ide_integration.h"

#include <algorithm>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/module.h"
#include "setup/product_version.h"
#include "setup/show_error_code.h"
#include "setup/wine_paths.h"

namespace tolvar::setup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCpuDllPrefix = "SARMCM3.DLL";

// The number after the first four characters of a key name ("TDRV12" -> 12),
// read as the C library reads it.
long keyNumber(const std::string& name) {
  if (name.size() <= 4) return 0;
  return std::strtol(name.c_str() + 4, nullptr, 10);
}

bool startsWithNoCase(const std::string& s, const char* prefix) {
  std::string_view p(prefix);
  return s.size() >= p.size() && equalsNoCase(std::string_view(s).substr(0, p.size()), p);
}

// The first CPUDLLm whose value begins with "SARMCM3.DLL": 0 and its key and
// value, 8 for a value too long for its buffer, 1168 when there is none.
uint32_t findCpuDll(const IniFile& ini, const std::string& section, std::string* key, std::string* value) {
  for (int m = 0; m < kMaxDriverKeys; ++m) {
    std::string k = format("%s%d", "CPUDLL", m), v;
    size_t n = ini.readValue(section, k, &v);
    if (n == IniFile::kValueBuffer - 1) return kErrorNotEnoughMemory;
    if (n == 0) continue;
    if (startsWithNoCase(v, kCpuDllPrefix)) {
      *key = k;
      *value = v;
      return kOk;
    }
  }
  return kErrorNotFound;
}

std::string withBackslash(std::string s) {
  if (s.empty() || s.back() != '\\') s += '\\';
  return s;
}

}  // namespace

std::string driverEntry() { return format("%s\\%s%s", kDriverSubFolder, kDriverFileName, kDriverName); }

std::string programmerFileName() { return "Tolvar_Programmer"; }

std::vector<std::string> shippedFiles() {
  return {programmerFileName(), libraryFileName("HexEdit"), libraryFileName("M0Plus_Brisa")};
}

IdeIntegration::IdeIntegration(SetupContext context) : ctx_(std::move(context)) {
  if (!ctx_.registryFor) {
    ctx_.registryFor = [](const fs::path& folder) -> std::unique_ptr<Registry> {
      auto prefix = winePrefixOf(folder);
      if (!prefix) return nullptr;
      return wineUserRegistry(*prefix);
    };
  }
}

fs::path IdeIntegration::mdkFolder() const { return fs::path(toolsIniPath).parent_path(); }

IniFile IdeIntegration::ini() const { return IniFile(findPathNoCase(toolsIniPath)); }

bool IdeIntegration::toolsIniExists() const { return !toolsIniPath.empty() && ini().exists(); }

uint32_t IdeIntegration::hostPath(const std::string& idePath, fs::path* out) {
  return mapIdePath(idePath, winePrefixOf(mdkFolder()), mdkFolder(), out);
}

std::string IdeIntegration::driverFolder(const std::string& section) {
  std::string path = ini().value(section, "PATH");
  if (path.empty()) return {};
  return withBackslash(path) + kDriverSubFolder + "\\";
}

int IdeIntegration::SectionExists(const std::string& section) {
  for (const auto& name : ini().sectionNames())
    if (equalsNoCase(name, section)) return 1;
  return 0;
}

int IdeIntegration::FindDriverKey(const std::string& section, std::string* key) {
  const std::string wanted = upperAscii(kDriverFileName);
  IniFile file = ini();
  for (int n = 0; n < kMaxDriverKeys; ++n) {
    std::string k = format("%s%d", "TDRV", n), v;
    size_t len = file.readValue(section, k, &v);
    if (len == IniFile::kValueBuffer - 1) continue;
    if (len == 0) {
      if (key->empty()) *key = k;
      continue;
    }
    if (upperAscii(v).find(wanted) != std::string::npos) {
      *key = k;
      return 1;
    }
  }
  return 0;
}

uint32_t IdeIntegration::AddToCpuDllList(const std::string& section, const std::string& key) {
  IniFile file = ini();
  std::string cpuKey, value;
  if (uint32_t err = findCpuDll(file, section, &cpuKey, &value)) return err;
  size_t open = value.find('('), close = value.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return kErrorInvalidData;
  std::string head = value.substr(0, open + 1);
  std::string list = value.substr(open + 1, close - open - 1);
  std::string tail = value.substr(close);
  const long n = keyNumber(key);

  // Items as the list is split at '(', ',' and ')', empty ones passed over;
  // each remembers where the text after it starts.
  struct Item {
    std::string text;
    size_t after;
  };
  std::vector<Item> items;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t b = list.find_first_not_of("(,)", pos);
    if (b == std::string::npos) break;
    size_t e = list.find_first_of("(,)", b);
    if (e == std::string::npos) e = list.size();
    items.push_back({list.substr(b, e - b), std::min(e + 1, list.size())});
    pos = e;
  }
  if (items.empty()) return kErrorNotFound;

  std::string rebuilt;
  bool inserted = false;
  for (const auto& item : items) {
    long m = keyNumber(item.text);
    if (m == n) return kErrorInvalidData;
    if (m < n) {
      rebuilt += item.text + ",";
      continue;
    }
    rebuilt += key + "," + item.text;
    if (item.after < list.size()) rebuilt += "," + list.substr(item.after);
    inserted = true;
    break;
  }
  if (!inserted) rebuilt += key;
  return file.writeValue(section, cpuKey, head + rebuilt + tail);
}

uint32_t IdeIntegration::InsertDriverLine(const std::string& section, const std::string& key,
                                          const std::string& value) {
  IniFile file = ini();
  const std::string anchor = format("%s%ld", "TDRV", keyNumber(key) - 1);
  const std::string line = key + "=" + value;
  std::vector<std::string> lines = file.readSection(section);
  // A line of the same key (present but empty, so free) takes the value in
  // place; a second line of the key would hide the new one from every reader.
  for (auto& l : lines) {
    if (equalsNoCase(iniLineKey(l), key)) {
      l = line;
      return file.replaceSection(section, lines);
    }
  }
  std::vector<std::string> out;
  out.reserve(lines.size() + 1);
  bool placed = false;
  for (const auto& l : lines) {
    out.push_back(l);
    if (!placed && iniLineKey(l) == anchor) {
      out.push_back(line);
      placed = true;
    }
  }
  if (!placed) {
    // No anchor (the first free key is TDRV0): before the first driver line,
    // else after the section's last line.
    auto at = std::find_if(out.begin(), out.end(), [](const std::string& l) {
      std::string k = iniLineKey(l);
      return k.size() > 4 && startsWithNoCase(k, "TDRV");
    });
    out.insert(at, line);
  }
  return file.replaceSection(section, out);
}

uint32_t IdeIntegration::RemoveFromCpuDllList(const std::string& section, const std::string& key) {
  IniFile file = ini();
  std::string cpuKey, value;
  if (uint32_t err = findCpuDll(file, section, &cpuKey, &value)) return err;
  size_t open = value.find('('), close = value.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return kErrorInvalidData;
  std::vector<std::string> items;
  std::string list = value.substr(open + 1, close - open - 1);
  size_t pos = 0;
  while (true) {
    size_t comma = list.find(',', pos);
    items.push_back(list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  auto it = std::find(items.begin(), items.end(), key);
  if (it == items.end()) return kErrorNotFound;
  items.erase(it);
  std::string rebuilt;
  for (size_t i = 0; i < items.size(); ++i) rebuilt += (i ? "," : "") + items[i];
  return file.writeValue(section, cpuKey, value.substr(0, open + 1) + rebuilt + value.substr(close));
}

uint32_t IdeIntegration::CopyDriverFiles() {
  if (ctx_.ownFolder.empty()) return kErrorPathNotFound;
  std::string folder = driverFolder("ARMADS");
  if (folder.empty()) return kErrorNotFound;
  fs::path target;
  if (uint32_t err = hostPath(folder, &target)) return err;
  if (uint32_t err = createFolderWithParents(target)) return err;
  for (const auto& name : shippedFiles()) {
    fs::path source = ctx_.ownFolder / name;
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) continue;
    // Copy beside the target and rename over it: a running copy of the old
    // file is replaced cleanly and a failed copy leaves the old one whole.
    fs::path tmp = target / (name + ".tmp-setup");
    fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(tmp, target / name, ec);
    if (ec) {
      fs::remove(tmp);
      return errorFromErrno(ec.value());
    }
  }
  return kOk;
}

uint32_t IdeIntegration::RemoveDriverFiles(const std::string& section) {
  std::string folder = driverFolder(section);
  if (folder.empty()) return kErrorNotFound;
  fs::path target;
  if (uint32_t err = hostPath(folder, &target)) return err;
  std::error_code ec;
  for (const auto& name : shippedFiles()) {
    fs::path file = findPathNoCase(target / name);
    if (!fs::is_regular_file(file, ec)) continue;
    if (!fs::remove(file, ec) || ec) return ec ? errorFromErrno(ec.value()) : kErrorAccessDenied;
  }
  fs::remove(target, ec);
  return ec ? errorFromErrno(ec.value()) : kOk;
}

std::unique_ptr<RegistryKey> IdeIntegration::openToolsMenu(uint32_t* error, std::string* reason) {
  auto fail = [&](uint32_t code, const std::string& why) -> std::unique_ptr<RegistryKey> {
    *error = code;
    if (reason) *reason = why;
    return nullptr;
  };
  std::string folder = ctx_.view ? ctx_.view->folderText() : mdkFolder().string();
  fs::path uv4 = findPathNoCase(fs::path(folder) / "UV4" / "UV4.exe");
  std::error_code ec;
  if (!fs::is_regular_file(uv4, ec)) return fail(kErrorFileNotFound, "no " + uv4.string());
  Version v;
  if (uint32_t err = ReadProductVersion(uv4, false, &v))
    return fail(err, "the version of " + uv4.string() + " cannot be read");
  if (v.part[0] < 5) return fail(kErrorNotSupported, format("UV4.exe is version %d, below 5", v.part[0]));
  auto registry = ctx_.registryFor(mdkFolder());
  if (!registry) return fail(kErrorPathNotFound, "no Wine prefix holds " + mdkFolder().string());
  auto key = registry->openCurrentUserKey(ctx_.toolsMenuKey, error);
  if (!key && reason) *reason = "the per-user key " + ctx_.toolsMenuKey + " is missing";
  return key;
}

uint32_t IdeIntegration::AddToolsMenuEntry() {
  uint32_t err;
  std::string programmer = driverFolder("ARMADS");
  if (!programmer.empty()) programmer += programmerFileName();
  auto key = openToolsMenu(&err);
  if (!key) return err;
  int index = -1;
  for (int i = 0; i < kMaxToolsEntries && index < 0; ++i) {
    std::string mex;
    err = key->getString(format("Mex%d", i), &mex);
    if (err == kErrorFileNotFound || (err == kOk && mex.find(programmerFileName()) != std::string::npos))
      index = i;
    else if (err != kOk)
      return err;
  }
  if (index < 0) return kErrorNotFound;
  if ((err = key->setDword(format("Mfg%d", index), 0x100))) return err;
  if ((err = key->setString(format("Mtx%d", index), "zentrio Tolvar"))) return err;
  if ((err = key->setString(format("Mex%d", index), programmer))) return err;
  if ((err = key->setString(format("Mid%d", index), ""))) return err;
  return key->setString(format("Mag%d", index), "$D #H");
}

uint32_t IdeIntegration::RemoveToolsMenuEntry() {
  uint32_t err;
  auto key = openToolsMenu(&err);
  if (!key) return err;
  int index = -1;
  for (int i = 0; i < kMaxToolsEntries && index < 0; ++i) {
    std::string mex;
    if (key->getString(format("Mex%d", i), &mex) == kOk && mex.find(programmerFileName()) != std::string::npos)
      index = i;
  }
  if (index < 0) return kErrorNotFound;
  static const char* const kStrings[] = {"Mtx%d", "Mex%d", "Mid%d", "Mag%d"};
  int j = index;
  // Move every following entry down one place, up to the first that is
  // missing or not marked as an entry (bit 0x100 of Mfg).
  for (bool more = true; more; ++j) {
    uint32_t flags;
    if (key->getDword(format("Mfg%d", j + 1), &flags) != kOk || !(flags & 0x100)) break;
    key->setDword(format("Mfg%d", j), flags);
    for (const char* name : kStrings) {
      std::string v;
      if (key->getString(format(name, j + 1), &v) != kOk) {
        more = false;
        break;
      }
      key->setString(format(name, j), v);
    }
    if (!more) break;
  }
  static const char* const kAll[] = {"Mfg%d", "Mtx%d", "Mex%d", "Mid%d", "Mag%d"};
  for (const char* name : kAll) key->deleteValue(format(name, j));
  return kOk;
}

void IdeIntegration::LaunchPacks() {
  if (ctx_.ownFolder.empty() || !ctx_.shell) return;
  std::vector<fs::path> packs;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(ctx_.ownFolder, ec)) {
    std::string name = e.path().filename().string();
    if (name.size() > 5 && equalsNoCase(std::string_view(name).substr(name.size() - 5), ".pack") &&
        e.is_regular_file(ec))
      packs.push_back(e.path());
  }
  std::sort(packs.begin(), packs.end());
  for (const auto& p : packs) ctx_.shell->open(p.string());
}

void IdeIntegration::reportSectionError(const std::string& section, uint32_t code, const std::string& more) {
  std::string extra = "Can't add driver to " + section + " section in \"Tools.ini\"" + more;
  if (ctx_.ui) ShowErrorCode(*ctx_.ui, ctx_.title, code, &extra);
}

void IdeIntegration::installSection(const std::string& section, bool checkCpuDll) {
  if (!SectionExists(section)) return;
  std::string key;
  if (FindDriverKey(section, &key)) {
    if (uint32_t err = ini().writeValue(section, key, driverEntry())) reportSectionError(section, err);
    return;
  }
  if (key.empty()) {
    // Every key TDRV0 to TDRV255 is taken by another driver.
    reportSectionError(section, 259, "\nTDRV0 to TDRV255 are all in use.");
    return;
  }
  uint32_t err = AddToCpuDllList(section, key);
  if (checkCpuDll && err) {
    reportSectionError(section, err);
    return;
  }
  if ((err = InsertDriverLine(section, key, driverEntry()))) reportSectionError(section, err);
}

void IdeIntegration::Install() {
  if (!toolsIniExists()) {
    std::string extra = kMissingToolsIni;
    if (ctx_.ui) ShowErrorCode(*ctx_.ui, ctx_.title, kErrorFileNotFound, &extra);
    return;
  }
  installSection("ARMADS", true);
  installSection("ARM", false);
  RefreshInstallState();
  CopyDriverFiles();
  AddToolsMenuEntry();
  LaunchPacks();
}

void IdeIntegration::Uninstall() {
  if (!toolsIniExists()) {
    std::string extra = kMissingToolsIni;
    if (ctx_.ui) ShowErrorCode(*ctx_.ui, ctx_.title, kErrorFileNotFound, &extra);
    return;
  }
  for (const char* section : {"ARMADS", "ARM"}) {
    std::string key;
    if (!SectionExists(section) || !FindDriverKey(section, &key)) continue;
    RemoveFromCpuDllList(section, key);
    ini().deleteKey(section, key);
    RemoveDriverFiles(section);
  }
  RemoveToolsMenuEntry();
  RefreshInstallState();
}

void IdeIntegration::RefreshInstallState() {
  if (!toolsIniExists()) {
    if (ctx_.view) {
      ctx_.view->setInstallState(false, false, "&Install");
      ctx_.view->setFolderText("");
    }
    toolsIniPath.clear();
    std::string extra = kMissingToolsIni;
    if (ctx_.ui) ShowErrorCode(*ctx_.ui, ctx_.title, kErrorFileNotFound, &extra);
    return;
  }
  bool found = false;
  IniFile file = ini();
  for (const char* section : {"ARMADS", "ARM"}) {
    for (int n = 0; n < kMaxDriverKeys && !found; ++n) {
      std::string v;
      file.readValue(section, format("%s%d", "TDRV", n), &v);
      found = v.find(kDriverFileName) != std::string::npos;
    }
  }
  if (ctx_.view) {
    if (found) ctx_.view->setInstallState(true, true, "&Reinstall");
    else ctx_.view->setInstallState(true, false, "&Install");
  }
}

InstallStatus IdeIntegration::status() {
  InstallStatus st;
  for (const char* section : {"ARMADS", "ARM"}) {
    SectionStatus s;
    s.section = section;
    s.present = toolsIniExists() && SectionExists(section);
    if (s.present) {
      std::string key;
      s.registered = FindDriverKey(section, &key) == 1;
      if (s.registered) s.key = key;
      s.driverFolder = driverFolder(section);
      if (!s.driverFolder.empty() && hostPath(s.driverFolder, &s.hostFolder) == kOk) {
        for (const auto& name : shippedFiles()) {
          std::error_code ec;
          s.files.emplace_back(name, fs::is_regular_file(findPathNoCase(s.hostFolder / name), ec));
        }
      }
    }
    st.sections.push_back(std::move(s));
  }
  uint32_t err;
  auto key = openToolsMenu(&err, &st.toolsMenuReason);
  st.toolsMenuError = err;
  if (key) {
    st.toolsMenuError = kOk;
    for (int i = 0; i < kMaxToolsEntries; ++i) {
      std::string mex;
      if (key->getString(format("Mex%d", i), &mex) == kOk && mex.find(programmerFileName()) != std::string::npos) {
        st.toolsMenuIndex = i;
        break;
      }
    }
  }
  return st;
}

}  // namespace tolvar::setup
