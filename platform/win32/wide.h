// Helpers of the Windows implementations: UTF-16 strings at the API, the
// calling thread's Windows error as our error code, owned handles.
#pragma once
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace tolvar::win32 {

inline std::wstring wide(std::string_view utf8) {
  const std::u16string text = toUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

inline std::string narrow(std::wstring_view text) {
  return toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// Windows numbers its errors as we do: GetLastError() is our code.
inline uint32_t lastWindowsError(uint32_t fallback = 31) {
  const DWORD e = ::GetLastError();
  return e ? uint32_t(e) : fallback;
}

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { if (h_) ::CloseHandle(h_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() { HANDLE h = h_; h_ = nullptr; return h; }

 private:
  HANDLE h_;
};

}  // namespace tolvar::win32
