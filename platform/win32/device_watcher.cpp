// Arrival and removal of HID devices on Windows: device-interface
// notifications of the HID class (RegisterDeviceNotificationW) to a
// message-only window that a thread of the watcher owns and pumps.
#include <windows.h>
// After windows.h:
#include <dbt.h>
extern "C" {
#include <hidsdi.h>
}

#include <cwctype>
#include <future>
#include <thread>

#include "platform/device_watcher.h"
#include "platform/errors.h"
#include "platform/win32/wide.h"
#include "text/no_case.h"

namespace tolvar {

namespace {

constexpr const wchar_t* kWindowClass = L"TolvarDeviceWatcher";

// The 4 hex digits after key ("vid_", "pid_") in a device-interface path,
// case-insensitive; 0 when they are not there.
uint16_t idAfter(const std::string& path, const char* key) {
  const std::string lower = lowerAscii(path);
  const size_t at = lower.find(key);
  // The 4 characters of the key and 4 digits must fit: a key found at 8 needs a path of at least
  // 16 characters.
  if (at == std::string::npos || at + 4 + 4 > lower.size()) return 0;
  uint16_t id = 0;
  for (size_t i = at + 4; i < at + 8; ++i) {
    const char c = lower[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return 0;
    // The path is in lower case, so a letter here is a to f. "12ab" runs through 1, 18, 298 and
    // 4779, which is 0x12AB.
    id = uint16_t(id * 16 + (c <= '9' ? c - '0' : c - 'a' + 10));
  }
  return id;
}

// Ties one window to one thread: run() creates the window, pumps its messages and destroys it,
// because Windows delivers a window's messages to the thread that created it. start() is called
// once, before the watcher is handed out.
class NotificationWatcher : public DeviceWatcher {
 public:
  explicit NotificationWatcher(DeviceEventCallback callback) : callback_(std::move(callback)) {}
  // WM_QUIT ends the loop in run(), and the join waits for a callback still in progress. The
  // callback must therefore not destroy the watcher, as the thread would be joining itself. After
  // a failed start() nothing is left to join.
  ~NotificationWatcher() override {
    if (thread_.joinable()) {
      ::PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
      thread_.join();
    }
  }

  // Starts the thread and waits until its window is registered; 0 or why not.
  uint32_t start() {
    // run() must set this promise on every path, as a path that did not would leave get() waiting
    // forever.
    std::promise<uint32_t> started;
    std::future<uint32_t> result = started.get_future();
    thread_ = std::thread([this, &started] { run(started); });
    const uint32_t error = result.get();
    // Without this join the thread would outlive a failed start, though the caller drops the
    // watcher.
    if (error != 0) thread_.join();
    return error;
  }

 private:
  void run(std::promise<uint32_t>& started) {
    // Stored before the promise is set, so it is in place for the destructor once start() has
    // returned.
    threadId_ = ::GetCurrentThreadId();
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &NotificationWatcher::windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassExW(&windowClass);  // fails harmlessly when a second watcher registers it again
    HWND window = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!window) {
      // start() takes 0 for success, so a failure without an error code is reported as a general
      // one.
      started.set_value(::GetLastError() ? uint32_t(::GetLastError()) : uint32_t(kErrorGenFailure));
      return;
    }
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // A message-only window gets no broadcast messages; this registration is what brings it the
    // device events, limited to the HID class.
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    HidD_GetHidGuid(&filter.dbcc_classguid);
    HDEVNOTIFY notification = ::RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!notification) {
      // Read before DestroyWindow, which may change the last error.
      const DWORD e = ::GetLastError();
      ::DestroyWindow(window);
      started.set_value(e ? uint32_t(e) : uint32_t(kErrorGenFailure));
      return;
    }
    // The queue exists now: a WM_QUIT posted from here on is seen.
    MSG message;
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    // start() may return from here on and its promise goes with it, so started must not be used
    // below.
    started.set_value(0);
    // GetMessageW answers 0 for WM_QUIT and -1 for an error; both end the loop.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::UnregisterDeviceNotification(notification);
    ::DestroyWindow(window);
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
      auto* self = reinterpret_cast<NotificationWatcher*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
      // The header comes first in every such broadcast and tells its type, so it is checked before
      // lParam is read as the longer structure. self is null until run() has stored the pointer in
      // the window.
      if (self && header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
        DeviceEvent e;
        e.kind = wParam == DBT_DEVICEARRIVAL ? DeviceEvent::Kind::Arrival : DeviceEvent::Kind::Removal;
        e.path = win32::narrow(broadcast->dbcc_name);
        e.vendorId = idAfter(e.path, "vid_");
        e.productId = idAfter(e.path, "pid_");
        // Runs on the watcher's thread and holds up further events until it returns; what the
        // callback shares with other threads needs its own locking.
        if (self->callback_) self->callback_(e);
      }
      return TRUE;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
  }

  DeviceEventCallback callback_;
  std::thread thread_;
  DWORD threadId_ = 0;
};

}  // namespace

// Returns once notifications are registered or have failed. Devices already connected are not
// reported, only later changes. On failure the result is null and the reason is in error, which
// may itself be null.
std::unique_ptr<DeviceWatcher> startSystemDeviceWatcher(DeviceEventCallback callback, uint32_t* error) {
  auto watcher = std::make_unique<NotificationWatcher>(std::move(callback));
  const uint32_t e = watcher->start();
  if (error) *error = e;
  if (e != 0) return nullptr;
  return watcher;
}

}  // namespace tolvar
