/*
 * Registers the debug driver in the IDE's TOOLS.INI, copies the driver files below the IDE's PATH
 * and keeps an entry in its Tools menu; it can also take all this back or report on it. install
 * and uninstall load TOOLS.INI into staged_, refuse early when the Wine prefix cannot be used,
 * edit the staged text and write it back in one step. While staged_ is set, ini() works on that
 * copy, so the same helpers edit memory instead of the file. Driver files and registry are touched
 * only after commitToolsIni succeeded.
 */
#include "setup/ide_integration.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "common/wine_paths.h"
#include "platform/errors.h"
#include "platform/file_write.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/wine_server.h"
#include "setup/product_version.h"
#include "setup/show_error_code.h"
#include "text/no_case.h"

namespace tolvar::setup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCpuDllPrefix = "SARMCM3.DLL";

// The number after the first four characters of a key name ("TDRV12" -> 12),
// read as the C library reads it.
long keyNumber(const std::string& name) {
  // A name of four characters or fewer has no digits to read and counts as 0, as does one whose
  // fifth character starts no number.
  if (name.size() <= 4) return 0;
  return std::strtol(name.c_str() + 4, nullptr, 10);
}

// The first CPUDLLm whose value begins with "SARMCM3.DLL": 0 and its key and
// value, 8 for a value too long for its buffer, 1168 when there is none.
uint32_t findCpuDll(const IniFile& file, const std::string& section, std::string* key, std::string* value) {
  IniDocument doc = file.read();  // one read for the whole walk
  const IniFile ini(&doc);
  for (int m = 0; m < kMaxDriverKeys; ++m) {
    std::string k = format("%s%d", "CPUDLL", m), v;
    size_t n = ini.readValue(section, k, &v);
    // A value that fills the buffer may have been cut off. Writing it back would lose its end, so
    // the walk stops here even if a later CPUDLLm would match.
    if (n == IniFile::kValueBuffer - 1) return kErrorNotEnoughMemory;
    // A missing or empty CPUDLLm does not end the walk, so the numbers may have gaps.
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

// findDriverKey recognises an entry of ours by the kDriverFileName part of this value, so that
// part must stay in it.
std::string driverEntry() { return format("%s\\%s%s", kDriverSubFolder, kDriverFileName, kDriverName); }

std::string programmerFileName() { return executableFileName("Tolvar_Programmer"); }

// Copying, removal and status all start from this list, so a name dropped here is also no longer
// removed by uninstall.
std::vector<std::string> shippedFiles() {
  return {programmerFileName(), libraryFileName("HexEdit"), libraryFileName("M0Plus_Brisa")};
}

std::vector<std::string> runtimeFiles() {
  std::vector<std::string> files;
#ifdef TOLVAR_PROGRAM_RUNTIME_FILES
  std::string_view names = TOLVAR_PROGRAM_RUNTIME_FILES;
  while (!names.empty()) {
    // Splits the list at '|' and skips empty parts: "a||b" gives a and b. Without a further '|'
    // find returns npos, which the first min turns into the length of the rest; the second min
    // keeps remove_prefix from going past the end.
    const size_t end = std::min(names.find('|'), names.size());
    if (end) files.emplace_back(names.substr(0, end));
    names.remove_prefix(std::min(end + 1, names.size()));
  }
#endif
  return files;
}

IdeIntegration::IdeIntegration(SetupContext context) : ctx_(std::move(context)) {
  // A registryFor given by the caller stays. The default takes the system's own registry first,
  // then that of the Wine prefix around the folder, and returns null when there is neither, which
  // openToolsMenu reports as a missing prefix.
  if (!ctx_.registryFor) {
    ctx_.registryFor = [](const fs::path& folder) -> std::unique_ptr<Registry> {
      if (auto own = systemUserRegistry()) return own;  // the IDE runs on this system
      auto prefix = winePrefixOf(folder);
      if (!prefix) return nullptr;
      return wineUserRegistry(*prefix);
    };
  }
}

// The IDE's folder is derived from toolsIniPath, so it becomes empty when refreshInstallState
// clears that path.
fs::path IdeIntegration::mdkFolder() const { return pathFromUtf8(toolsIniPath).parent_path(); }

// The name is matched without regard to case, because a Linux file system may hold the file as
// Tools.ini or TOOLS.INI.
fs::path IdeIntegration::toolsIniFile() const { return findPathNoCase(pathFromUtf8(toolsIniPath)); }

// With a staged copy the returned IniFile points into staged_, so it must not be used after
// staged_ is reset. Without one it works on the file on disk.
IniFile IdeIntegration::ini() { return staged_ ? IniFile(&*staged_) : IniFile(toolsIniFile()); }

bool IdeIntegration::toolsIniExists() const { return !toolsIniPath.empty() && IniFile(toolsIniFile()).exists(); }

uint32_t IdeIntegration::hostPath(const std::string& idePath, fs::path* out) {
  return mapIdePath(idePath, winePrefixOf(mdkFolder()), mdkFolder(), out);
}

// nullopt means either that the system uses Windows paths itself or that no prefix was found. A
// caller that must tell the two apart asks systemUsesWindowsPaths first, as checkBeforeEditing
// does.
std::optional<fs::path> IdeIntegration::winePrefix() const {
  if (systemUsesWindowsPaths()) return std::nullopt;
  return winePrefixOf(mdkFolder());
}

std::string IdeIntegration::driverFolder(const std::string& section) {
  std::string path = ini().value(section, "PATH");
  if (path.empty()) return {};
  return withBackslash(path) + kDriverSubFolder + "\\";
}

// One folder receives the files even when both sections register the driver: that of ARMADS, or
// that of ARM when ARMADS has no PATH.
std::string IdeIntegration::installFolder() {
  std::string folder = driverFolder("ARMADS");
  return folder.empty() ? driverFolder("ARM") : folder;
}

int IdeIntegration::sectionExists(const std::string& section) {
  for (const auto& name : ini().sectionNames())
    if (equalsNoCase(name, section)) return 1;
  return 0;
}

// Returns 1 and the first TDRVn whose value names the driver file, in upper or lower case; else 0
// and the first unused key, or an empty key when none is free. The caller must pass key empty, as
// a free key is noted only then. With TDRV0 taken by another driver, TDRV1 absent and TDRV2 ours,
// key is first set to TDRV1 and then overwritten with TDRV2.
int IdeIntegration::findDriverKey(const std::string& section, std::string* key) {
  const std::string wanted = upperAscii(kDriverFileName);
  IniDocument doc = ini().read();  // one read for the whole walk
  IniFile file(&doc);
  for (int n = 0; n < kMaxDriverKeys; ++n) {
    std::string k = format("%s%d", "TDRV", n), v;
    size_t len = file.readValue(section, k, &v);
    // A value that fills the buffer may be cut off, so it cannot be told whose it is; its key is
    // not free either.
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

// Inserts key into the list in parentheses of the CPUDLL value, ordered by number: TDRV5 turns
// SARMCM3.DLL(TDRV1,TDRV7) into SARMCM3.DLL(TDRV1,TDRV5,TDRV7). A value without parentheses or a
// number met before the insertion point gives kErrorInvalidData, a list without items
// kErrorNotFound, and nothing is written in these cases.
uint32_t IdeIntegration::addToCpuDllList(const std::string& section, const std::string& key) {
  IniFile file = ini();
  std::string cpuKey, value;
  if (uint32_t err = findCpuDll(file, section, &cpuKey, &value)) return err;
  size_t open = value.find('('), close = value.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return kErrorInvalidData;
  // head keeps the opening parenthesis and tail the closing one with whatever follows it, so only
  // the text between them is rebuilt.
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
    // after skips the one separator behind the item. In "TDRV1,TDRV7" it is 6 for the first item,
    // the start of the second, and the list's length for the last one.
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
    // The first larger number: key goes before it, and the rest of the list follows as it stood,
    // taken from the text and not from the items.
    rebuilt += key + "," + item.text;
    if (item.after < list.size()) rebuilt += "," + list.substr(item.after);
    inserted = true;
    break;
  }
  // Every item had a smaller number and has left a comma behind it, so key follows directly:
  // "TDRV1," becomes "TDRV1,TDRV5".
  if (!inserted) rebuilt += key;
  return file.writeValue(section, cpuKey, head + rebuilt + tail);
}

// Puts key=value beside its neighbours: a line of the same key is reused, else the new line goes
// after the one with the number before it. For TDRV3 the anchor is TDRV2. TDRV0 gives the anchor
// TDRV-1, which no key from the TDRV0 to TDRV255 walk matches, so the fallback below places it.
uint32_t IdeIntegration::insertDriverLine(const std::string& section, const std::string& key,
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
    // placed keeps a section with two lines of the anchor key from getting the new line twice.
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

// Takes the first item equal to key out of the list and joins the others again:
// (TDRV1,TDRV5,TDRV7) without TDRV5 becomes (TDRV1,TDRV7), and a list with this item alone becomes
// (). When key is not in the list nothing is written.
uint32_t IdeIntegration::removeFromCpuDllList(const std::string& section, const std::string& key) {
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

namespace {

// The shipped files are a few megabytes; anything beyond this is not one.
constexpr size_t kMaxShippedBytes = 256u << 20;

std::string describe(uint32_t code) { return format("error %u, %s", unsigned(code), errorMessage(code).c_str()); }

// The files Install copies from the setup's folder: the shipped files, and
// the Windows build of the driver when one lies there.
std::vector<std::string> filesToCopy(const fs::path& ownFolder) {
  // The shipped files are listed even when they are absent, so that copyDriverFiles fails on them.
  // The Windows driver and the run-time files are optional and listed only when they are there.
  std::vector<std::string> files = shippedFiles();
  std::error_code ec;
  if (fs::is_regular_file(ownFolder / kWindowsDriverFile, ec)) files.push_back(kWindowsDriverFile);
  for (const auto& name : runtimeFiles())
    if (fs::is_regular_file(ownFolder / pathFromUtf8(name), ec)) files.push_back(name);
  return files;
}

std::vector<std::string> filesToRemove() {
  // Lists the optional files without looking into the setup's folder, since an earlier install may
  // have copied files that no longer lie beside the setup.
  std::vector<std::string> files = shippedFiles();
  files.push_back(kWindowsDriverFile);
  for (const auto& name : runtimeFiles()) files.push_back(name);
  return files;
}

// The file name at the end of a Tools-menu command.
std::string commandFileName(const std::string& command) {
  // Both separators count, because the command can be a Windows path, which std::filesystem does
  // not split at backslashes on Linux.
  size_t sep = command.find_last_of("\\/");
  return sep == std::string::npos ? command : command.substr(sep + 1);
}

constexpr const char* kToolsTitle = "zentrio Tolvar";
// Mfg is a number and the other values are strings. The loops tell them apart by the 'f' at index
// 1, so another name with an 'f' there would be read as a number.
const char* const kEntryValues[] = {"Mfg%d", "Mtx%d", "Mex%d", "Mid%d", "Mag%d"};

// An entry of ours: its command starts the programmer, or it is one an
// earlier setup wrote without a command.
bool isOurEntry(RegistryKey& key, int i) {
  std::string mex, mtx;
  // An entry whose Mex cannot be read is not ours. An empty Mex is ours only together with
  // kToolsTitle as its Mtx.
  if (key.getString(format("Mex%d", i), &mex) != kOk) return false;
  std::string name = commandFileName(mex);
  if (equalsNoCase(name, programmerFileName()) || equalsNoCase(name, programmerFileName() + ".exe")) return true;
  return mex.empty() && key.getString(format("Mtx%d", i), &mtx) == kOk && mtx == kToolsTitle;
}

// An index is free when none of the entry's values exists.
bool isFreeEntry(RegistryKey& key, int i) {
  for (const char* name : kEntryValues) {
    std::string s;
    uint32_t n;
    uint32_t err = name[1] == 'f' ? key.getDword(format(name, i), &n) : key.getString(format(name, i), &s);
    // Only "not found" counts as absent. After any other error the index is taken as in use, so
    // that a foreign entry is not overwritten.
    if (err != kErrorFileNotFound) return false;
  }
  return true;
}

// The folders of the driver path that the setup creates and removes below
// the IDE's PATH (the driver folder and the one above it): the first that is
// a symbolic link, or an empty path. The setup never follows such a link out
// of the IDE's tree.
fs::path linkedDriverFolder(fs::path target) {
  // A path ending in a separator has no file name, and its parent_path is the folder itself:
  // /x/A/B/ becomes /x/A/B. Without this step the loop would look at B twice and never at A.
  if (!target.has_filename()) target = target.parent_path();
  std::error_code ec;
  for (const fs::path& folder : {target.parent_path(), target})
    if (fs::is_symlink(fs::symlink_status(folder, ec))) return folder;
  return {};
}

std::string linkText(const fs::path& link) {
  std::error_code ec;
  const fs::path to = fs::read_symlink(link, ec);
  return utf8FromPath(link) + " is a symbolic link" + (ec ? std::string() : " to " + utf8FromPath(to)) +
         ", which the setup does not follow";
}

// Creates folder and its missing parents, each owned as the folder it is
// made in (run as root on a user's prefix, the user can still remove them).
uint32_t makeFolders(const fs::path& folder) {
  // The missing folders are collected before anything is created, since afterwards the new ones
  // could not be told from the old. The root is its own parent, which ends the walk.
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = folder; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  if (uint32_t err = createFolderWithParents(folder)) return err;
  // Goes from the highest new folder down, because each one takes its owner from the folder above,
  // which must have its final owner by then.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) takeOwnerOfFolder(*it);
  return kOk;
}

// Each step that was not done is told once, however many sections share
// its folder.
void dropRepeats(SetupReport* report) {
  // The first of several equal entries stays and the order is kept. Two failures are equal only
  // when both step and code agree.
  std::vector<SetupReport::Failure> failures;
  for (auto& f : report->failures)
    if (std::none_of(failures.begin(), failures.end(),
                     [&](const SetupReport::Failure& g) { return g.step == f.step && g.code == f.code; }))
      failures.push_back(std::move(f));
  report->failures = std::move(failures);
  std::vector<std::string> notes;
  for (auto& n : report->notes)
    if (std::find(notes.begin(), notes.end(), n) == notes.end()) notes.push_back(std::move(n));
  report->notes = std::move(notes);
}

}  // namespace

// Checks the folders before it creates anything, then copies file by file and stops at the first
// failure; files copied before that stay. Returns the code of the failure, which is also put into
// the report when there is one.
uint32_t IdeIntegration::copyDriverFiles(SetupReport* report) {
  auto fail = [&](const std::string& step, uint32_t code) {
    if (report) report->fail(step, code);
    return code;
  };
  if (ctx_.ownFolder.empty()) return fail("copying the driver files: the setup's own folder is unknown", kErrorPathNotFound);
  std::string folder = installFolder();
  if (folder.empty()) return fail("copying the driver files: neither [ARMADS] nor [ARM] has a PATH", kErrorNotFound);
  fs::path target;
  if (uint32_t err = hostPath(folder, &target))
    return fail("copying the driver files: " + folder + " has no place here (no Wine prefix holds " +
                    utf8FromPath(mdkFolder()) + ")",
                err);
  if (const fs::path link = linkedDriverFolder(target); !link.empty())
    return fail("copying the driver files: " + linkText(link), kErrorAccessDenied);
  if (uint32_t err = makeFolders(target))
    return fail("copying the driver files: cannot create " + utf8FromPath(target) + " (" + describe(err) + ")", err);
  for (const auto& name : filesToCopy(ctx_.ownFolder)) {
    // The target name is looked up without regard to case, so that a copy replaces a file already
    // there instead of lying beside it under another spelling.
    fs::path source = ctx_.ownFolder / pathFromUtf8(name), to = findPathNoCase(target / pathFromUtf8(name));
    std::string bytes;
    uint32_t err = readRegularFile(source, kMaxShippedBytes, &bytes);
    // A run-time file's name may carry a folder of its own, such as platforms, which must exist
    // before the write. Plain names go straight into target, which is already made.
    if (!err && to.parent_path() != target) err = makeFolders(to.parent_path());
    if (err) {
      fail("copying " + name + ": cannot read " + utf8FromPath(source) + " (" + describe(err) + ")", err);
    } else {
      std::error_code ec;
      auto perms = fs::status(source, ec).permissions();
      // The source's permission bits go along with the bytes, so the programmer stays executable
      // in its new place.
      err = writeFileAtomically(to, bytes.data(), bytes.size(), unsigned(perms) & 07777);
      if (!err) takeOwnerOfFolder(to);
      if (err) fail("copying " + name + " to " + utf8FromPath(to) + " (" + describe(err) + ")", err);
    }
    // The first failed copy ends the copying.
    if (err) return err;
  }
  return kOk;
}

// Removes our files, then leftover temporary copies, then the run-time folders and last the driver
// folder itself. That order is needed because a folder can go only once it is empty. A folder that
// is already gone counts as done, and a section without PATH gives kErrorNotFound. The first file
// that cannot be removed ends the work.
uint32_t IdeIntegration::removeDriverFiles(const std::string& section, SetupReport* report) {
  std::string folder = driverFolder(section);
  if (folder.empty()) return kErrorNotFound;
  fs::path target;
  if (uint32_t err = hostPath(folder, &target)) {
    if (report)
      report->notes.push_back("The driver folder " + folder + " of [" + section +
                              "] maps to no folder here; files there, if any, were left in place.");
    return err;
  }
  if (const fs::path link = linkedDriverFolder(target); !link.empty()) {
    if (report) report->fail("removing the driver files: " + linkText(link), kErrorAccessDenied);
    return kErrorAccessDenied;
  }
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(target, ec))) return kOk;
  std::vector<fs::path> ours;
  for (const auto& name : filesToRemove()) ours.push_back(findPathNoCase(target / pathFromUtf8(name)));
  // Temporary copies a killed run left behind.
  for (const auto& e : fs::directory_iterator(target, ec))
    for (const auto& name : filesToRemove())
      if (isOurTemporaryOf(utf8FromPath(e.path().filename()), utf8FromPath(findPathNoCase(target / pathFromUtf8(name)).filename())))
        ours.push_back(e.path());
  for (const auto& file : ours) {
    if (uint32_t err = removeFile(file)) {
      if (report) report->fail("removing " + utf8FromPath(file) + " (" + describe(err) + ")", err);
      return err;
    }
  }
  // The run-time files' own folders (platforms), when nothing else is in them.
  for (const auto& name : runtimeFiles())
    if (const fs::path sub = pathFromUtf8(name).parent_path(); !sub.empty()) fs::remove(findPathNoCase(target / sub), ec);
  // fs::remove does not empty a folder, so files of others keep it in place; this becomes a note
  // and not a failure. Both error values are tested because systems may report a folder that is
  // not empty as either.
  fs::remove(target, ec);
  if (ec && report) {
    if (ec == std::errc::directory_not_empty || ec == std::errc::file_exists)
      report->notes.push_back("The folder " + utf8FromPath(target) + " holds other files and was left in place.");
    else
      report->fail("removing the folder " + utf8FromPath(target) + " (" + describe(errorFromErrno(ec.value())) + ")",
                   errorFromErrno(ec.value()));
  }
  return ec ? errorFromErrno(ec.value()) : kOk;
}

// Opens the per-user Tools-menu key, but only for an IDE whose UV4.exe is there and has version 5
// or later. On failure the returned menu has no key, *error holds the code and *reason the text.
// On success the menu carries the registry beside the key, since callers hold and commit their
// changes through it.
IdeIntegration::ToolsMenu IdeIntegration::openToolsMenu(uint32_t* error, std::string* reason) {
  auto fail = [&](uint32_t code, const std::string& why) {
    *error = code;
    if (reason) *reason = why;
    return ToolsMenu{};
  };
  std::string folder = ctx_.view ? ctx_.view->folderText() : utf8FromPath(mdkFolder());
  fs::path uv4 = findPathNoCase(pathFromUtf8(folder) / "UV4" / "UV4.exe");
  std::error_code ec;
  if (!fs::is_regular_file(uv4, ec)) return fail(kErrorFileNotFound, "no " + utf8FromPath(uv4));
  Version v;
  if (uint32_t err = readProductVersion(uv4, false, &v))
    return fail(err, "the version of " + utf8FromPath(uv4) + " cannot be read");
  if (v.part[0] < 5) return fail(kErrorNotSupported, format("UV4.exe is version %d, below 5", v.part[0]));
  ToolsMenu menu;
  menu.registry = ctx_.registryFor(mdkFolder());
  if (!menu.registry) return fail(kErrorPathNotFound, "no Wine prefix holds " + utf8FromPath(mdkFolder()));
  menu.key = menu.registry->openCurrentUserKey(ctx_.toolsMenuKey, error);
  if (!menu.key) {
    if (reason) *reason = *error == kErrorFileNotFound ? "the per-user key " + ctx_.toolsMenuKey + " is missing"
                                                       : "the per-user registry cannot be read (" + describe(*error) + ")";
    return ToolsMenu{};
  }
  *error = kOk;
  return menu;
}

// Writes our entry at the lowest index that is ours already or free. The command is built from
// installFolder(), so it starts the programmer in the folder copyDriverFiles fills.
uint32_t IdeIntegration::addToolsMenuEntry(std::string* reason) {
  uint32_t err;
  std::string programmer = installFolder();
  if (programmer.empty()) {
    // An entry without a command would start nothing.
    if (reason) *reason = "neither [ARMADS] nor [ARM] has a PATH, so there is no programmer to start";
    return kErrorNotFound;
  }
  programmer += programmerFileName();
  ToolsMenu menu = openToolsMenu(&err, reason);
  if (!menu.key) return err;
  RegistryKey& key = *menu.key;
  menu.registry->holdChanges();
  int index = -1;
  for (int i = 0; i < kMaxToolsEntries && index < 0; ++i)
    if (isOurEntry(key, i) || isFreeEntry(key, i)) index = i;
  if (index < 0) {
    if (reason) *reason = "entries 0 to 63 are all in use";
    return kErrorNotFound;
  }
  // The chain stops at the first call that fails and err keeps its code, so the commit runs only
  // when all five values were accepted. The 0x100 in Mfg is the mark removeToolsMenuEntry looks
  // for when it moves entries down; an entry without it would end the move.
  if (!(err = key.setDword(format("Mfg%d", index), 0x100)) && !(err = key.setString(format("Mtx%d", index), kToolsTitle)) &&
      !(err = key.setString(format("Mex%d", index), programmer)) && !(err = key.setString(format("Mid%d", index), "")) &&
      !(err = key.setString(format("Mag%d", index), "$D #H")))
    err = menu.registry->commitChanges();
  if (err && reason) *reason = "the per-user registry cannot be written (" + describe(err) + ")";
  return err;
}

// Removes our entries and keeps the numbering without gaps. With ours at 1 and others at 0, 2 and
// 3, entry 2 moves to 1, 3 moves to 2, and place 3 is deleted. Returns kErrorNotFound when no
// entry was ours.
uint32_t IdeIntegration::removeToolsMenuEntry(std::string* reason) {
  uint32_t err;
  ToolsMenu menu = openToolsMenu(&err, reason);
  if (!menu.key) return err;
  RegistryKey& key = *menu.key;
  menu.registry->holdChanges();
  bool removed = false;
  // Every entry of ours goes, each closing its gap.
  for (int round = 0; round < kMaxToolsEntries; ++round) {
    int index = -1;
    for (int i = 0; i < kMaxToolsEntries && index < 0; ++i)
      if (isOurEntry(key, i)) index = i;
    if (index < 0) break;
    removed = true;
    int j = index;
    // Move every following entry down one place, up to the first that is
    // missing or not marked as an entry (bit 0x100 of Mfg).
    for (bool more = true; more; ++j) {
      uint32_t flags;
      if (key.getDword(format("Mfg%d", j + 1), &flags) != kOk || !(flags & 0x100)) break;
      key.setDword(format("Mfg%d", j), flags);
      for (const char* name : kEntryValues) {
        if (name[1] == 'f') continue;
        std::string v;
        if (key.getString(format(name, j + 1), &v) != kOk) {
          more = false;
          break;
        }
        key.setString(format(name, j), v);
      }
      // Leaves before ++j, so that the place j, only partly filled by now, is the one deleted
      // below.
      if (!more) break;
    }
    // j is now the last place whose content has moved down, or our own index when no entry
    // followed. Its values would otherwise stand there twice.
    for (const char* name : kEntryValues) key.deleteValue(format(name, j));
  }
  err = menu.registry->commitChanges();
  if (!removed) return kErrorNotFound;
  if (err && reason) *reason = "the per-user registry cannot be written (" + describe(err) + ")";
  return err;
}

void IdeIntegration::launchPacks() {
  if (ctx_.ownFolder.empty() || !ctx_.shell) return;
  std::vector<fs::path> packs;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(ctx_.ownFolder, ec)) {
    std::string name = utf8FromPath(e.path().filename());
    // The size test passes over a file named just ".pack", which is five characters long.
    if (name.size() > 5 && endsWithNoCase(name, ".pack") &&
        e.is_regular_file(ec))
      packs.push_back(e.path());
  }
  // The order of directory_iterator is unspecified; sorting opens the packs in the same order on
  // each run.
  std::sort(packs.begin(), packs.end());
  for (const auto& p : packs) ctx_.shell->open(utf8FromPath(p));
}

void IdeIntegration::reportSectionError(const std::string& section, uint32_t code, const std::string& more) {
  std::string extra = "Can't add driver to " + section + " section in \"Tools.ini\"" + more;
  if (ctx_.ui) showErrorCode(*ctx_.ui, ctx_.title, code, &extra);
}

// Returns true when the section names the driver afterwards. A missing section gives false without
// a failure, as an IDE may have only one of the two; registerDriver reports when both are missing.
// An entry of ours already there only gets its value written anew, and the CPUDLL list is then
// left alone.
bool IdeIntegration::installSection(const std::string& section, bool checkCpuDll, SetupReport* report) {
  if (!sectionExists(section)) return false;
  auto failed = [&](uint32_t code, const std::string& more = {}) {
    reportSectionError(section, code, more);
    report->fail("registering the driver in [" + section + "] (" + describe(code) + ")", code);
    return false;
  };
  std::string key;
  if (findDriverKey(section, &key)) {
    if (uint32_t err = ini().writeValue(section, key, driverEntry())) return failed(err);
    return true;
  }
  // Every key TDRV0 to TDRV255 is taken by another driver.
  if (key.empty()) return failed(259, "\nTDRV0 to TDRV255 are all in use.");
  uint32_t err = addToCpuDllList(section, key);
  // A section installed with checkCpuDll, which is ARMADS, needs the list entry and stops here
  // without it. For ARM the error is passed over and the TDRV line is still added.
  if (checkCpuDll && err) return failed(err);
  if ((err = insertDriverLine(section, key, driverEntry()))) return failed(err);
  return true;
}

void IdeIntegration::showMissingToolsIni() {
  std::string extra = kMissingToolsIni;
  if (ctx_.ui) showErrorCode(*ctx_.ui, ctx_.title, kErrorFileNotFound, &extra);
}

// Loads TOOLS.INI into staged_ and keeps the bytes as read in original, which commitToolsIni needs
// to see whether anything changed. On false staged_ is empty and the report holds the failure.
// showBox governs only the box for a file that cannot be read; a missing file shows its box either
// way.
bool IdeIntegration::stageToolsIni(std::string* original, SetupReport* report, bool showBox) {
  staged_.reset();
  if (!toolsIniExists()) {
    showMissingToolsIni();
    std::string kind = fileKindName(toolsIniFile());
    report->fail("finding TOOLS.INI: " + utf8FromPath(toolsIniFile()) + (kind.empty() ? " does not exist" : " is " + kind),
                 kErrorFileNotFound);
    return false;
  }
  if (uint32_t err = readRegularFile(toolsIniFile(), IniFile::kMaxBytes, original)) {
    std::string extra = "Can't read \"Tools.ini\" in this path !";
    if (showBox && ctx_.ui) showErrorCode(*ctx_.ui, ctx_.title, err, &extra);
    report->fail("reading " + utf8FromPath(toolsIniFile()) + " (" + describe(err) + ")", err);
    return false;
  }
  staged_ = IniDocument::parse(*original);
  return true;
}

// Needs a stageToolsIni that returned true, because staged_ is used unchecked. staged_ is cleared
// before the write, so whatever its result, later ini() calls see the file on disk.
uint32_t IdeIntegration::commitToolsIni(const std::string& original) {
  std::string bytes = staged_->serialize();
  staged_.reset();
  if (bytes == original) {
    // Unchanged, but an interrupted earlier run may have left a temporary.
    removeStaleTemporaries(toolsIniFile());
    return kOk;
  }
  if (bytes.size() > IniFile::kMaxBytes) return kErrorFileTooLarge;  // the next run could not read it
  return writeFileAtomically(toolsIniFile(), bytes.data(), bytes.size());
}

// Runs after stageToolsIni, since installFolder reads the staged copy, and before the first edit.
// Each refusal shows a box, reports the reason and drops the staged copy, so the caller can return
// at once with nothing changed. Where the system uses Windows paths the Wine checks do not apply.
bool IdeIntegration::checkBeforeEditing(SetupReport* report, bool installing) {
  auto refuse = [&](const std::string& why, uint32_t code) {
    std::string extra = why;
    if (ctx_.ui) showErrorCode(*ctx_.ui, ctx_.title, code, &extra);
    report->fail("changing nothing: " + why, code);
    staged_.reset();
    return false;
  };
  if (systemUsesWindowsPaths()) return true;
  const std::optional<fs::path> prefix = winePrefix();
  if (!prefix) {
    std::error_code ec;
    // The resolved folder is named only when it differs from the given one, so the message shows
    // when a link leads elsewhere.
    const fs::path real = fs::weakly_canonical(fs::absolute(mdkFolder(), ec), ec);
    return refuse("no Wine prefix holds " + utf8FromPath(mdkFolder()) +
                      (!ec && real != mdkFolder() ? " (the folder " + utf8FromPath(real) + ")" : std::string()) +
                      ", so the Windows paths of TOOLS.INI and the IDE's registry cannot be found; give the folder "
                      "as it lies inside the prefix, e.g. through the prefix's dosdevices/d: for drive D:",
                  kErrorPathNotFound);
  }
  if (const WineServerState wine = wineServerState(*prefix); wine.running)
    return refuse("Wine is running in " + utf8FromPath(*prefix) + " (its wineserver holds " +
                      utf8FromPath(wine.lockFile) + ") and would write its registry back over user.reg: "
                      "close the IDE, then `wineserver -k`",
                  kErrorBusy);
  // Install copies into the driver folder: it must lie here. Uninstall
  // takes the registration out wherever the folder lies (files in a folder
  // that lies nowhere here are said to be left, see removeDriverFiles).
  const std::string folder = installing ? installFolder() : std::string();
  if (fs::path host; !folder.empty() && hostPath(folder, &host) != kOk)
    return refuse("the driver folder " + folder + " of TOOLS.INI maps to no folder here (the prefix " +
                      utf8FromPath(*prefix) + " has no such drive)",
                  kErrorPathNotFound);
  return true;
}

bool IdeIntegration::registerDriver(SetupReport* report) {
  const bool armads = sectionExists("ARMADS"), arm = sectionExists("ARM");
  bool registered = installSection("ARMADS", true, report);
  // installSection must stand left of the ||: the other way round, a success in ARMADS would skip
  // the ARM section.
  registered = installSection("ARM", false, report) || registered;
  if (!armads && !arm)
    report->fail("registering the driver: TOOLS.INI has neither an [ARMADS] nor an [ARM] section", kErrorNotFound);
  return registered;
}

// Returns the sections that exist, whether or not the driver was registered in them, because
// uninstall cleans the folder of each.
std::vector<std::string> IdeIntegration::unregisterDriver() {
  std::vector<std::string> sections;
  for (const char* section : {"ARMADS", "ARM"}) {
    if (!sectionExists(section)) continue;
    sections.push_back(section);
    // Every entry of ours: where a key stands twice, readers take its first
    // line, and the next one names the driver once the first is gone. Each
    // round takes one line away, so the section's lines bound the rounds.
    for (size_t rounds = ini().readSection(section).size(); rounds > 0; --rounds) {
      std::string key;
      if (findDriverKey(section, &key) != 1) break;
      // The result is not looked at: a key missing from the CPUDLL list must not keep its TDRV
      // line from being deleted.
      removeFromCpuDllList(section, key);
      ini().deleteKey(section, key);
    }
  }
  return sections;
}

// Makes the same edits as install on a given text and returns the result. The text is staged in
// place of the file, so TOOLS.INI on disk stays as it is.
std::string IdeIntegration::registerDriverIn(std::string_view toolsIni, SetupReport* report) {
  staged_ = IniDocument::parse(toolsIni);
  registerDriver(report);
  std::string edited = staged_->serialize();
  staged_.reset();
  return edited;
}

std::string IdeIntegration::unregisterDriverIn(std::string_view toolsIni) {
  staged_ = IniDocument::parse(toolsIni);
  unregisterDriver();
  std::string edited = staged_->serialize();
  staged_.reset();
  return edited;
}

SetupReport IdeIntegration::install() {
  SetupReport report;
  std::string original;
  if (!stageToolsIni(&original, &report, true)) return report;
  if (!checkBeforeEditing(&report, true)) return report;
  const bool armads = sectionExists("ARMADS"), arm = sectionExists("ARM");
  bool registered = registerDriver(&report);
  // When the file cannot be written neither section is registered, whatever registerDriver
  // returned, so registered is taken back and the later steps are skipped.
  if (uint32_t err = commitToolsIni(original)) {
    if (armads) reportSectionError("ARMADS", err);
    if (arm) reportSectionError("ARM", err);
    report.fail("writing " + utf8FromPath(toolsIniFile()) + " (" + describe(err) + ")", err);
    registered = false;
  }
  // Runs after the commit, when staged_ is empty, so the buttons show what is really on disk.
  refreshInstallState();
  if (!registered) {
    // Nothing else without the registration: no half of an installation.
    report.fail("copying the driver files and adding the Tools-menu entry: skipped, the driver is not registered",
                kErrorNotFound);
    return report;
  }
  if (copyDriverFiles(&report) == kOk) {
    std::string reason;
    if (uint32_t err = addToolsMenuEntry(&reason)) report.fail("adding the Tools-menu entry: " + reason, err);
  } else {
    report.fail("adding the Tools-menu entry: skipped, the programmer was not copied", kErrorNotFound);
  }
  std::error_code ec;
  if (!fs::is_regular_file(ctx_.ownFolder / kWindowsDriverFile, ec))
    report.notes.push_back(std::string("TOOLS.INI names the debug driver ") + kWindowsDriverFile +
                           ", a Windows build that is not beside the setup; the IDE cannot load the Linux "
                           "driver library in its place.");
  // Reached also when the copying or the menu entry failed; only the registration is a condition
  // for opening the packs.
  launchPacks();
  return report;
}

// Takes the registration out and writes it before any file is removed; in the other order a failed
// write would leave TOOLS.INI naming a driver whose files are gone.
SetupReport IdeIntegration::uninstall() {
  SetupReport report;
  std::string original;
  if (!stageToolsIni(&original, &report, false)) return report;
  if (!checkBeforeEditing(&report, false)) return report;
  const std::vector<std::string> sections = unregisterDriver();
  if (uint32_t err = commitToolsIni(original)) {
    // The driver stays registered, so its files and menu entry stay as well.
    report.fail("writing " + utf8FromPath(toolsIniFile()) + " (" + describe(err) + ")", err);
    refreshInstallState();
    return report;
  }
  std::string reason;
  uint32_t err = removeToolsMenuEntry(&reason);
  // Not found, or a Tools menu the setup leaves alone: no entry of ours there.
  if (err && err != kErrorNotFound && err != kErrorFileNotFound && err != kErrorNotSupported && err != kErrorPathNotFound)
    report.fail("removing the Tools-menu entry: " + reason, err);
  // Files are removed below every driver folder, also where the driver was
  // not registered: a run that stopped part of the way leaves them there.
  for (const auto& section : sections) removeDriverFiles(section, &report);
  dropRepeats(&report);
  refreshInstallState();
  return report;
}

// Looks for our driver in both sections and sets the window's buttons: Reinstall when it is found,
// Install when not. When TOOLS.INI is gone it also clears toolsIniPath, so later calls find no IDE
// folder until a new path is set.
void IdeIntegration::refreshInstallState() {
  if (!toolsIniExists()) {
    if (ctx_.view) {
      ctx_.view->setInstallState(false, false, "&Install");
      ctx_.view->setFolderText("");
    }
    toolsIniPath.clear();
    showMissingToolsIni();
    return;
  }
  bool found = false;
  IniDocument doc = ini().read();  // one read for the whole walk
  IniFile file(&doc);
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

// Collects the state for a report without changing TOOLS.INI or the menu. Both sections are read
// from one staged snapshot. When the file cannot be read they are still listed, as not present,
// and toolsIniError tells why.
InstallStatus IdeIntegration::status() {
  InstallStatus st;
  std::string original;
  if (!toolsIniExists()) {
    st.toolsIniError = kErrorFileNotFound;
  } else if ((st.toolsIniError = readRegularFile(toolsIniFile(), IniFile::kMaxBytes, &original)) == kOk) {
    staged_ = IniDocument::parse(original);
  }
  for (const char* section : {"ARMADS", "ARM"}) {
    SectionStatus s;
    s.section = section;
    // staged_ is tested first, since without a snapshot sectionExists would go back to the file on
    // disk.
    s.present = staged_ && sectionExists(section);
    if (s.present) {
      std::string key;
      s.registered = findDriverKey(section, &key) == 1;
      if (s.registered) {
        s.key = key;
        s.value = ini().value(section, key);
      }
      s.driverFolder = driverFolder(section);
      if (!s.driverFolder.empty() && hostPath(s.driverFolder, &s.hostFolder) == kOk) {
        std::error_code ec;
        for (const auto& name : shippedFiles())
          s.files.emplace_back(name, fs::is_regular_file(findPathNoCase(s.hostFolder / pathFromUtf8(name)), ec));
        s.driverFilePresent = fs::is_regular_file(findPathNoCase(s.hostFolder / kWindowsDriverFile), ec);
      }
    }
    st.sections.push_back(std::move(s));
  }
  // Without this reset a later ini() would keep working on the old snapshot.
  staged_.reset();
  if (const auto prefix = winePrefix()) {
    st.winePrefix = *prefix;
    st.wineRunning = wineServerState(*prefix).running;
  }
  uint32_t err;
  ToolsMenu menu = openToolsMenu(&err, &st.toolsMenuReason);
  st.toolsMenuError = err;
  if (menu.key) {
    for (int i = 0; i < kMaxToolsEntries; ++i) {
      if (!isOurEntry(*menu.key, i)) continue;
      st.toolsMenuIndex = i;
      menu.key->getString(format("Mex%d", i), &st.toolsMenuCommand);
      fs::path host;
      std::error_code ec;
      // The command is a path as the IDE sees it, so it is mapped to this system before the file
      // is looked for; an unmappable one counts as not present.
      st.toolsMenuCommandPresent = !st.toolsMenuCommand.empty() && hostPath(st.toolsMenuCommand, &host) == kOk &&
                                   fs::is_regular_file(host, ec);
      break;
    }
  }
  return st;
}

}  // namespace tolvar::setup
