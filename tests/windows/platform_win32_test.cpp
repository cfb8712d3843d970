// The Windows platform layer under its own system (or Wine): UTF-8 paths
// reaching the UTF-16 API, file replacement and its refusals, the registry
// behind Settings and Registry, the ANSI code page, the named locks and the
// helper process.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h:
#include <dbt.h>

#include <cstring>
#include <mutex>
#include <filesystem>
#include <string>

#include "platform/adapter_lock.h"
#include "platform/codepage.h"
#include "platform/device_watcher.h"
#include "platform/errors.h"
#include "platform/environment.h"
#include "platform/file_read.h"
#include "platform/file_write.h"
#include "platform/helper_process.h"
#include "platform/hid_backend.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/shell.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;

// A folder of its own below the system's temporary folder, removed after.
struct TempFolder {
  fs::path path;
  explicit TempFolder(const std::string& utf8Name) {
    path = tempDir() / pathFromUtf8(utf8Name + "-" + std::to_string(processId()));
    fs::remove_all(path);
    EXPECT_EQ(createFolderWithParents(path), kOk);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The names as the system itself lists them, in UTF-16.
std::vector<std::wstring> listed(const fs::path& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileW((folder / L"*").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring n = data.cFileName;
    if (n != L"." && n != L"..") names.push_back(n);
  } while (::FindNextFileW(h, &data));
  ::FindClose(h);
  return names;
}

TEST(WindowsPaths, NonAsciiNamesReachTheSystemAsWrittenAndComeBack) {
  const std::string folderName = "Pr\xC3\xBC" "fung-\xCE\xA9-\xE6\xB8\xAC";  // Prüfung-Ω-測
  TempFolder dir(folderName);
  const std::string fileUtf8 = utf8FromPath(dir.path) + "\\\xC3\xA9t\xC3\xA9.hex";
  const fs::path file = pathFromUtf8(fileUtf8);
  const std::string content = ":00000001FF\r\n";
  ASSERT_EQ(writeFileAtomically(file, content.data(), content.size()), kOk);

  // The system holds the folder and the file under their UTF-16 names.
  const std::wstring wideFolder = L"Pr\u00FCfung-\u03A9-\u6E2C-" + std::to_wstring(processId());
  EXPECT_EQ(dir.path.filename().wstring(), wideFolder);
  EXPECT_EQ(listed(dir.path), std::vector<std::wstring>{L"\u00E9t\u00E9.hex"});
  EXPECT_EQ(utf8FromPath(file), fileUtf8);

  std::string back;
  EXPECT_EQ(readRegularFile(file, 1024, &back), kOk);
  EXPECT_EQ(back, content);
  ReadableFile readable(fileUtf8);
  ASSERT_EQ(readable.kind(), ReadableFile::Kind::Regular);
  EXPECT_EQ(readable.size(), content.size());
  char first[3] = {};
  EXPECT_EQ(readable.readAt(0, first, 3), 3);
  EXPECT_EQ(std::string(first, 3), ":00");
}

TEST(WindowsFileWrite, ReplacesWholeAndRefusesWhatIsNoWritableFile) {
  TempFolder dir("tolvar-write");
  const fs::path file = dir.path / "settings.ini";
  ASSERT_EQ(writeFileAtomically(file, "old", 3), kOk);
  ASSERT_EQ(writeFileAtomically(file, "newer", 5), kOk);
  std::string back;
  EXPECT_EQ(readRegularFile(file, 100, &back), kOk);
  EXPECT_EQ(back, "newer");
  EXPECT_EQ(readRegularFile(file, 4, &back), kErrorNotEnoughMemory);
  EXPECT_EQ(readRegularFile(dir.path / "missing", 4, &back), kErrorFileNotFound);

  // A failed rename leaves the old file whole and no temporary behind.
  setFileFaultHook([](FileStep step, const fs::path&) { return step == FileStep::Rename ? EIO : 0; });
  EXPECT_NE(writeFileAtomically(file, "lost", 4), kOk);
  setFileFaultHook(nullptr);
  EXPECT_EQ(readRegularFile(file, 100, &back), kOk);
  EXPECT_EQ(back, "newer");
  EXPECT_EQ(listed(dir.path), std::vector<std::wstring>{L"settings.ini"});

  // A temporary of a killed writer goes with the next write.
  ASSERT_EQ(writeFileAtomically(dir.path / "settings.ini.tmp-AbC123", "x", 1), kOk);
  ASSERT_EQ(writeFileAtomically(file, "again", 5), kOk);
  EXPECT_EQ(listed(dir.path), std::vector<std::wstring>{L"settings.ini"});

  // Named in another case, the file is replaced under its own name.
  ASSERT_EQ(writeFileAtomically(dir.path / "SETTINGS.INI", "upper", 5), kOk);
  EXPECT_EQ(listed(dir.path), std::vector<std::wstring>{L"settings.ini"});
  EXPECT_EQ(readRegularFile(file, 100, &back), kOk);
  EXPECT_EQ(back, "upper");

  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(writeFileAtomically(file, "no", 2), kErrorAccessDenied);
  ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(writeFileAtomically(dir.path, "no", 2), kErrorAccessDenied);
  EXPECT_EQ(fileKindName(dir.path), "a directory");
  EXPECT_EQ(removeFile(file), kOk);
  EXPECT_EQ(removeFile(file), kOk);  // missing is success
}

// The registry key of this test run, removed with everything below it.
struct RegistryScratch {
  std::string company = "Tolvar test " + std::to_string(processId());
  ~RegistryScratch() { ::RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\" + wide()).c_str()); }
  std::wstring wide() const { return std::wstring(company.begin(), company.end()); }
};

TEST(WindowsRegistry, SettingsAreTypedValuesUnderTheApplicationsKey) {
  RegistryScratch scratch;
  Settings settings = Settings::forApplication(scratch.company, "Tolvar_Programmer");
  EXPECT_FALSE(settings.getInt("Settings", "CheckVersion"));
  ASSERT_EQ(settings.setInt("Settings", "CheckVersion", 1), kOk);
  ASSERT_EQ(settings.setString("Settings", "LoadPath", "C:\\Projekte\\\xC3\xBC"), kOk);
  ASSERT_EQ(settings.setBinary("Settings", "pOR", {0x00, 0xA5, 0xFF}), kOk);

  const std::wstring key = L"Software\\" + scratch.wide() + L"\\Tolvar_Programmer\\Settings";
  DWORD number = 0, size = sizeof number, type = 0;
  ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"CheckVersion", RRF_RT_ANY, &type, &number, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_DWORD));
  EXPECT_EQ(number, 1u);
  wchar_t text[64];
  size = sizeof text;
  ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"LoadPath", RRF_RT_REG_SZ, &type, text, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(text), L"C:\\Projekte\\\u00FC");
  BYTE bytes[8];
  size = sizeof bytes;
  ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"pOR", RRF_RT_REG_BINARY, &type, bytes, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::vector<BYTE>(bytes, bytes + size), (std::vector<BYTE>{0x00, 0xA5, 0xFF}));

  EXPECT_EQ(settings.getInt("Settings", "CheckVersion"), 1);
  EXPECT_EQ(settings.getString("Settings", "LoadPath"), "C:\\Projekte\\\xC3\xBC");
  EXPECT_EQ(settings.getBinary("Settings", "pOR"), (std::vector<uint8_t>{0x00, 0xA5, 0xFF}));
  EXPECT_EQ(settings.remove("Settings", "CheckVersion"), kOk);
  EXPECT_FALSE(settings.getInt("Settings", "CheckVersion"));
  EXPECT_EQ(settings.remove("Settings", "CheckVersion"), kOk);
}

TEST(WindowsRegistry, KeysOpenOnlyWhenPresentAndValuesKeepTheirTypes) {
  RegistryScratch scratch;
  auto registry = systemUserRegistry();
  ASSERT_TRUE(registry);
  const std::string path = "Software\\" + scratch.company + "\\UV4";
  uint32_t error = 0;
  EXPECT_FALSE(registry->openCurrentUserKey(path, &error));
  EXPECT_EQ(error, kErrorFileNotFound);

  HKEY created = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, (L"Software\\" + scratch.wide() + L"\\UV4").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &created, nullptr),
            ERROR_SUCCESS);
  ::RegCloseKey(created);
  auto key = registry->openCurrentUserKey(path, &error);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->setString("Tool0", "Tolvar_Programmer"), kOk);
  EXPECT_EQ(key->setDword("Count", 3), kOk);
  std::string s;
  uint32_t n = 0;
  EXPECT_EQ(key->getString("Tool0", &s), kOk);
  EXPECT_EQ(s, "Tolvar_Programmer");
  EXPECT_EQ(key->getDword("Count", &n), kOk);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(key->getDword("Tool0", &n), kErrorInvalidData);
  EXPECT_EQ(key->getString("Count", &s), kErrorInvalidData);
  EXPECT_EQ(key->getString("Missing", &s), kErrorFileNotFound);
  EXPECT_EQ(key->deleteValue("Tool0"), kOk);
  EXPECT_EQ(key->deleteValue("Tool0"), kErrorFileNotFound);
}

TEST(WindowsCodePage, AnsiConversionsUseTheChosenPageAndMarkWhatItLacks) {
  setEnvironmentVariable("TOLVAR_ANSI_CODEPAGE", "CP1251");
  EXPECT_EQ(ansiCodePageName(), "CP1251");
  EXPECT_EQ(utf8ToAnsi("\xD0\x9F\xD1\x80\xD0\xB8"), "\xCF\xF0\xE8");  // При
  EXPECT_EQ(ansiToUtf8("\xCF\xF0\xE8"), "\xD0\x9F\xD1\x80\xD0\xB8");
  EXPECT_EQ(utf8ToAnsi("a\xE6\xB8\xAC" "b"), "a?b");  // no look-alike for 測
  setEnvironmentVariable("TOLVAR_ANSI_CODEPAGE", "CP1252");
  EXPECT_EQ(utf8ToAnsi("\xC3\xBC"), "\xFC");
  unsetEnvironmentVariable("TOLVAR_ANSI_CODEPAGE");
  EXPECT_EQ(environmentVariable("TOLVAR_ANSI_CODEPAGE"), "");
}

TEST(WindowsLocks, InstanceAndAdapterLocksAreNamedObjectsHeldUntilReleased) {
  const std::string name = "tolvar-test-" + std::to_string(processId());
  InstanceLock::Result result;
  auto first = InstanceLock::acquire(name, &result);
  ASSERT_TRUE(first);
  EXPECT_EQ(result, InstanceLock::Result::Acquired);
  EXPECT_FALSE(InstanceLock::acquire(name, &result));
  EXPECT_EQ(result, InstanceLock::Result::AlreadyRunning);
  first.reset();
  EXPECT_TRUE(InstanceLock::acquire(name, &result));
  EXPECT_EQ(result, InstanceLock::Result::Acquired);

  // Another process's lock of an adapter: the named memory is there and
  // names another process.
  HidDeviceInfo adapter;
  adapter.serialNumber = "W" + std::to_string(processId());
  const std::string object = "Local\\" + AdapterLock::nameOf(adapter);
  HANDLE other = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, object.c_str());
  ASSERT_NE(other, nullptr);
  void* view = ::MapViewOfFile(other, FILE_MAP_WRITE, 0, 0, 4);
  const DWORD otherProcess = ::GetCurrentProcessId() + 4;
  std::memcpy(view, &otherProcess, 4);
  ::UnmapViewOfFile(view);
  uint32_t error = 0;
  EXPECT_FALSE(AdapterLock::acquire(adapter, &error));
  EXPECT_EQ(error, kErrorBusy);
  ::CloseHandle(other);
  auto held = AdapterLock::acquire(adapter, &error);
  ASSERT_TRUE(held);
  EXPECT_EQ(error, kOk);
  EXPECT_TRUE(AdapterLock::acquire(adapter, &error));  // shared within this process
  held.reset();
  HANDLE again = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, object.c_str());
  EXPECT_NE(::GetLastError(), DWORD(ERROR_ALREADY_EXISTS));  // gone with its holder
  ::CloseHandle(again);
}

TEST(WindowsHelperProcess, RunsAChildAndTellsItsExitStatus) {
  wchar_t system[MAX_PATH];
  ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::string cmd = utf8FromPath(fs::path(system) / L"cmd.exe");
  uint32_t error = 0;
  auto helper = HelperProcess::start(cmd, {"/c", "exit 3"}, &error);
  ASSERT_TRUE(helper) << error;
  int status = -2;
  for (int i = 0; i < 500 && !helper->ended(&status); ++i) ::Sleep(10);
  EXPECT_EQ(status, 3);

  EXPECT_FALSE(HelperProcess::start(utf8FromPath(fs::path(system) / L"no-such-program.exe"), {}, &error));
  EXPECT_EQ(error, kErrorFileNotFound);

  // Its kept output: the first line, without its line end.
  auto talker = HelperProcess::start(cmd, {"/c", "echo on tcp:127.0.0.1:4711& echo later"}, &error, true);
  ASSERT_TRUE(talker) << error;
  std::string line;
  ASSERT_TRUE(talker->firstLine(&line, 5000));
  EXPECT_EQ(line, "on tcp:127.0.0.1:4711");
  // One that ends without a line gives none.
  auto mute = HelperProcess::start(cmd, {"/c", "exit 0"}, &error, true);
  ASSERT_TRUE(mute) << error;
  EXPECT_FALSE(mute->firstLine(&line, 5000));
}

// The watcher's message-only window, found as the system finds it.
HWND watcherWindow() { return ::FindWindowExW(HWND_MESSAGE, nullptr, L"TolvarDeviceWatcher", nullptr); }

// WM_DEVICECHANGE for a device interface, as the system sends it to the
// windows registered for the interface's class.
LRESULT sendInterfaceChange(HWND window, WPARAM event, const std::wstring& path) {
  std::vector<uint8_t> buffer(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + path.size() * sizeof(wchar_t), 0);
  auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.data());
  b->dbcc_size = DWORD(buffer.size());
  b->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  std::copy(path.begin(), path.end(), b->dbcc_name);
  return ::SendMessageW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(b));
}

// The device notifications reach the watcher's window as the system delivers
// them; the window, its registration and its thread are the watcher's own.
TEST(WindowsDeviceWatcher, ArrivalAndRemovalOfAnInterfaceBecomeEventsWithItsIds) {
  std::mutex mutex;
  std::vector<DeviceEvent> events;
  DWORD callbackThread = 0;
  uint32_t error = 0;
  auto watcher = startSystemDeviceWatcher(
      [&](const DeviceEvent& e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
        callbackThread = ::GetCurrentThreadId();
      },
      &error);
  ASSERT_TRUE(watcher) << error;
  const HWND window = watcherWindow();
  ASSERT_TRUE(window) << "no message-only window of the watcher";

  const std::wstring path = L"\\\\?\\HID#VID_F5A1&PID_0325#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  EXPECT_EQ(sendInterfaceChange(window, DBT_DEVICEARRIVAL, path), TRUE);
  EXPECT_EQ(sendInterfaceChange(window, DBT_DEVICEREMOVECOMPLETE, path), TRUE);
  // What is no arrival or removal of an interface is no event: a query, a
  // device node change, a volume.
  sendInterfaceChange(window, DBT_DEVICEQUERYREMOVE, path);
  ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  DEV_BROADCAST_VOLUME volume{};
  volume.dbcv_size = sizeof volume;
  volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
  // A path whose ids are not hexadecimal gives ids of 0.
  EXPECT_EQ(sendInterfaceChange(window, DBT_DEVICEARRIVAL, L"\\\\?\\HID#VID_F5G1&PID_03#x"), TRUE);

  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, DeviceEvent::Kind::Arrival);
    EXPECT_EQ(events[0].vendorId, 0xF5A1);
    EXPECT_EQ(events[0].productId, 0x0325);
    EXPECT_EQ(events[0].path, toUtf8(std::u16string(path.begin(), path.end())));
    EXPECT_EQ(events[1].kind, DeviceEvent::Kind::Removal);
    EXPECT_EQ(events[1].productId, 0x0325);
    EXPECT_EQ(events[2].vendorId, 0);
    EXPECT_EQ(events[2].productId, 0);
    // The callback runs on the watcher's thread, not the sender's.
    EXPECT_NE(callbackThread, ::GetCurrentThreadId());
  }

  // Gone with the watcher: its window, and so every later notification.
  watcher.reset();
  EXPECT_EQ(watcherWindow(), nullptr);
  EXPECT_FALSE(::IsWindow(window));

  // A second watcher after the first registers its window class again.
  auto again = startSystemDeviceWatcher([](const DeviceEvent&) {}, &error);
  EXPECT_TRUE(again) << error;
}

}  // namespace
}  // namespace tolvar
