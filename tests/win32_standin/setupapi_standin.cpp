// A stand-in for setupapi.dll for tests under Wine: the device-interface
// list of the HID class, which the hid.dll stand-in beside it fills with the
// adapters of the simulators it reaches (see hid_standin.cpp).
#define _SETUPAPI_
#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <cstddef>

#include <string>
#include <vector>

// Copies the interface paths once into a heap list whose pointer serves as the HDEVINFO, so the
// later calls work on that same list until the destroy call frees it. Enumeration stores an item's
// index in Reserved, and the detail call finds the path by that index.
extern "C" __declspec(dllimport) int StandinInterfacePaths(wchar_t* buffer, int chars);

namespace {

struct List {
  std::vector<std::wstring> paths;
};

List* listOf(HDEVINFO set) { return static_cast<List*>(set); }

}  // namespace

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID*, PCWSTR, HWND, DWORD) {
  auto* list = new List;
  // The call without a buffer gives the length that sizes the string for the second call.
  std::wstring all(size_t(StandinInterfacePaths(nullptr, 0)), L'\0');
  StandinInterfacePaths(all.data(), int(all.size()));
  // A newline must end each path: "a\nb\n" gives a and b, while "a\nb" gives only a.
  for (size_t at = 0, end; (end = all.find(L'\n', at)) != std::wstring::npos; at = end + 1)
    list->paths.push_back(all.substr(at, end - at));
  return list;
}

WINBOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA, const GUID* guid, DWORD index,
                                           PSP_DEVICE_INTERFACE_DATA item) {
  if (index >= listOf(set)->paths.size()) {
    ::SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  // The caller's GUID is echoed, not used as a filter, so it must not be null.
  item->InterfaceClassGuid = *guid;
  item->Flags = SPINT_ACTIVE;
  item->Reserved = index;
  return TRUE;
}

WINBOOL WINAPI SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA item,
                                                PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD needed,
                                                PSP_DEVINFO_DATA) {
  const std::wstring& path = listOf(set)->paths.at(item->Reserved);
  // With DevicePath at offset 4 and 2-byte characters, a 10-character path needs 4 + 11 * 2 = 26
  // bytes.
  const DWORD bytes = DWORD(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(wchar_t));
  // Set before the size check, so a first call with a null detail learns the size to allocate.
  if (needed) *needed = bytes;
  if (!detail || size < bytes) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(path.begin(), path.end(), detail->DevicePath);
  detail->DevicePath[path.size()] = L'\0';
  return TRUE;
}

WINBOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  delete listOf(set);
  return TRUE;
}

}  // extern "C"
