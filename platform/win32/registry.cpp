// The registry through the Windows API: the IDE's Tools-menu key
// (Registry) and the programs' profiles (profile_store.h).
#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/profile_store.h"
#include "platform/registry.h"
#include "platform/win32/wide.h"

namespace tolvar {

namespace {

// Owns one open registry key and closes it on leaving scope, so the early returns of the profile
// functions need no cleanup. Copying is deleted because two owners would close the same handle
// twice.
class Key {
 public:
  Key() = default;
  explicit Key(HKEY key) : key_(key) {}
  ~Key() { if (key_) ::RegCloseKey(key_); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }
  // Gives the API the place to store a handle. Call it on an empty Key: a handle already held
  // would be overwritten and not closed.
  HKEY* out() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

// *out is written only on success, so a default the caller put there survives a failure.
uint32_t queryDword(HKEY key, const std::wstring& name, uint32_t* out) {
  DWORD type = 0, value = 0, size = sizeof value;
  const LONG e = ::RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  // The buffer holds four bytes, so a longer value, such as most strings, ends here and is
  // reported as unsuitable data.
  if (e == ERROR_MORE_DATA) return kErrorInvalidData;
  if (e != ERROR_SUCCESS) return uint32_t(e);
  // A short value of another type fits the buffer and reads without error: three bytes of
  // REG_BINARY get this far, so type and size are both checked.
  if (type != REG_DWORD || size != sizeof value) return kErrorInvalidData;
  *out = value;
  return kOk;
}

// A value of any type, its bytes and its type.
uint32_t queryRaw(HKEY key, const std::wstring& name, DWORD* type, std::vector<BYTE>* data) {
  // On ERROR_MORE_DATA the call leaves the needed size in size, and the next round enlarges the
  // buffer to it: a 600-byte value fails at 256 and is read at 600. A loop also copes with a value
  // that grows between two calls.
  for (DWORD size = 256;;) {
    data->resize(size);
    const LONG e = ::RegQueryValueExW(key, name.c_str(), nullptr, type, data->data(), &size);
    if (e == ERROR_MORE_DATA) continue;
    if (e != ERROR_SUCCESS) return uint32_t(e);
    data->resize(size);
    return kOk;
  }
}

// A stored string may end in no terminator, one or several, so the trailing nulls are stripped.
// The division drops an odd last byte: 7 bytes give 3 characters.
std::string stringOf(const std::vector<BYTE>& data) {
  std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return win32::narrow(text);
}

uint32_t queryString(HKEY key, const std::wstring& name, std::string* out) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (uint32_t e = queryRaw(key, name, &type, &data)) return e;
  // REG_EXPAND_SZ passes as plain text; its %NAME% parts are not expanded.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return kErrorInvalidData;
  *out = stringOf(data);
  return kOk;
}

uint32_t setStringValue(HKEY key, const std::wstring& name, const std::string& value) {
  const std::wstring text = win32::wide(value);
  // The size is in bytes and includes the terminator: "ab" is stored as (2 + 1) * 2 = 6 bytes.
  return uint32_t(::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                   DWORD((text.size() + 1) * sizeof(wchar_t))));
}

uint32_t setDwordValue(HKEY key, const std::wstring& name, uint32_t value) {
  const DWORD v = value;
  return uint32_t(::RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v));
}

class WindowsKey : public RegistryKey {
 public:
  explicit WindowsKey(HKEY key) : key_(key) {}
  uint32_t getDword(const std::string& name, uint32_t* out) override { return queryDword(key_.get(), win32::wide(name), out); }
  uint32_t getString(const std::string& name, std::string* out) override {
    return queryString(key_.get(), win32::wide(name), out);
  }
  uint32_t setDword(const std::string& name, uint32_t value) override {
    return setDwordValue(key_.get(), win32::wide(name), value);
  }
  uint32_t setString(const std::string& name, const std::string& value) override {
    return setStringValue(key_.get(), win32::wide(name), value);
  }
  // A missing value is reported as ERROR_FILE_NOT_FOUND here, while deleteProfileValue counts it
  // as success.
  uint32_t deleteValue(const std::string& name) override {
    return uint32_t(::RegDeleteValueW(key_.get(), win32::wide(name).c_str()));
  }

 private:
  Key key_;
};

// Changes reach the registry at once; the registry itself keeps each
// value's write whole.
class WindowsRegistry : public Registry {
 public:
  std::unique_ptr<RegistryKey> openCurrentUserKey(const std::string& path, uint32_t* error) override {
    HKEY key = nullptr;
    // Opens an existing key and creates none. The rights cover reading and setting values, not
    // making subkeys.
    const LONG e = ::RegOpenKeyExW(HKEY_CURRENT_USER, win32::wide(path).c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                                   &key);
    // Written on success too, as 0.
    if (error) *error = uint32_t(e);
    if (e != ERROR_SUCCESS) return nullptr;
    return std::make_unique<WindowsKey>(key);
  }
};

std::wstring sectionKey(const std::string& key, const std::string& section) {
  return win32::wide(key + "\\" + section);
}

}  // namespace

std::unique_ptr<Registry> systemUserRegistry() { return std::make_unique<WindowsRegistry>(); }

// The path is relative to HKEY_CURRENT_USER, under which the profile functions below open it.
std::optional<std::string> systemProfileKey(const std::string& company, const std::string& application) {
  return "Software\\" + company + "\\" + application;
}

std::optional<std::string> readProfileValue(const std::string& key, const std::string& section,
                                            const std::string& name) {
  Key k;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, sectionKey(key, section).c_str(), 0, KEY_QUERY_VALUE, k.out()) !=
      ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0;
  std::vector<BYTE> data;
  if (queryRaw(k.get(), win32::wide(name), &type, &data) != kOk) return std::nullopt;
  // The number is shown as signed: 0xFFFFFFFF gives "-1". A REG_DWORD of another length falls
  // through to the hexadecimal form.
  if (type == REG_DWORD && data.size() == 4) {
    int32_t v;
    std::memcpy(&v, data.data(), 4);
    return std::to_string(v);
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ) return stringOf(data);
  static const char* hex = "0123456789ABCDEF";
  std::string text;
  // High digit first, so 0x3C becomes "3C", the form the Binary case of writeProfileValue takes
  // back.
  for (BYTE b : data) {
    text.push_back(hex[b >> 4]);
    text.push_back(hex[b & 15]);
  }
  return text;
}

uint32_t writeProfileValue(const std::string& key, const std::string& section, const std::string& name,
                           ProfileValueType type, const std::string& text) {
  Key k;
  // Opens the key or creates it together with its missing parents, so the first write to a new
  // section succeeds.
  LONG e = ::RegCreateKeyExW(HKEY_CURRENT_USER, sectionKey(key, section).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                             nullptr, k.out(), nullptr);
  if (e != ERROR_SUCCESS) return uint32_t(e);
  const std::wstring value = win32::wide(name);
  switch (type) {
    // "-1" becomes 0xFFFFFFFF, which readProfileValue turns back into "-1".
    case ProfileValueType::Number: return setDwordValue(k.get(), value, uint32_t(std::stol(text)));
    case ProfileValueType::String: return setStringValue(k.get(), value, text);
    case ProfileValueType::Binary: {
      std::vector<BYTE> bytes;
      // Two digits make one byte: "0AFF" gives 0x0A and 0xFF. The test on i + 1 leaves out a
      // single digit at the end.
      for (size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(BYTE(std::stoul(text.substr(i, 2), nullptr, 16)));
      return uint32_t(::RegSetValueExW(k.get(), value.c_str(), 0, REG_BINARY, bytes.data(), DWORD(bytes.size())));
    }
  }
  return kErrorInvalidParameter;
}

uint32_t deleteProfileValue(const std::string& key, const std::string& section, const std::string& name) {
  Key k;
  LONG e = ::RegOpenKeyExW(HKEY_CURRENT_USER, sectionKey(key, section).c_str(), 0, KEY_SET_VALUE, k.out());
  // Without the section's key there is no value either, so the wanted state is already reached.
  // The same holds below for a missing value in an existing key.
  if (e == ERROR_FILE_NOT_FOUND) return kOk;
  if (e != ERROR_SUCCESS) return uint32_t(e);
  e = ::RegDeleteValueW(k.get(), win32::wide(name).c_str());
  return e == ERROR_FILE_NOT_FOUND ? kOk : uint32_t(e);
}

}  // namespace tolvar
