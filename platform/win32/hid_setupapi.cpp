// The system's HID backend on Windows: the HID class's device interfaces
// through SetupAPI, attributes, capabilities and serial number through
// hid.dll, feature reports with HidD_SetFeature/HidD_GetFeature, input and
// output reports by overlapped ReadFile/WriteFile with a time-out.
//
// The callers' buffers start with the report id, 0 for "the device's report
// of this kind". hid.dll takes and gives byte 0 as the report id and buffers
// of the lengths HidP_GetCaps gives (id byte included): the backend pads a
// shorter report with zeros, and for a device that numbers its reports puts
// the kind's id (from its value capabilities) in byte 0 and gives 0 back.
#include <windows.h>
#include <setupapi.h>
// After windows.h, hidsdi.h (which brings hidusage.h) before hidpi.h; the
// headers declare hid.dll's functions without C linkage.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwctype>

#include "protocol/brisa_protocol.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/hid_backend.h"
#include "platform/win32/wide.h"

namespace tolvar {

namespace {

// How long a write of an output report may take before it is cancelled.
constexpr DWORD kWriteTimeoutMs = 5000;

// A device gone from the bus answers with one of several codes (a handle
// whose other end has gone, with those of a broken pipe).
uint32_t deviceError(DWORD e) {
  switch (e) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_BAD_COMMAND:
    case ERROR_INVALID_HANDLE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
      return kErrorDeviceNotConnected;
    default:
      return e ? uint32_t(e) : uint32_t(kErrorGenFailure);
  }
}

struct Capabilities {
  uint16_t feature = 0, input = 0, output = 0;
  uint8_t featureId = 0, inputId = 0, outputId = 0;
};

// The report id of a kind's first value or button capability (0: none).
uint8_t reportIdOf(PHIDP_PREPARSED_DATA data, HIDP_REPORT_TYPE type, USHORT values, USHORT buttons) {
  if (values > 0) {
    std::vector<HIDP_VALUE_CAPS> caps(values);
    USHORT n = values;
    if (HidP_GetValueCaps(type, caps.data(), &n, data) == HIDP_STATUS_SUCCESS && n > 0) return caps[0].ReportID;
  }
  if (buttons > 0) {
    std::vector<HIDP_BUTTON_CAPS> caps(buttons);
    USHORT n = buttons;
    if (HidP_GetButtonCaps(type, caps.data(), &n, data) == HIDP_STATUS_SUCCESS && n > 0) return caps[0].ReportID;
  }
  return 0;
}

bool capabilitiesOf(HANDLE handle, Capabilities* out) {
  PHIDP_PREPARSED_DATA data = nullptr;
  if (!HidD_GetPreparsedData(handle, &data)) return false;
  HIDP_CAPS caps{};
  const bool ok = HidP_GetCaps(data, &caps) == HIDP_STATUS_SUCCESS;
  if (ok) {
    out->feature = caps.FeatureReportByteLength;
    out->input = caps.InputReportByteLength;
    out->output = caps.OutputReportByteLength;
    out->featureId = reportIdOf(data, HidP_Feature, caps.NumberFeatureValueCaps, caps.NumberFeatureButtonCaps);
    out->inputId = reportIdOf(data, HidP_Input, caps.NumberInputValueCaps, caps.NumberInputButtonCaps);
    out->outputId = reportIdOf(data, HidP_Output, caps.NumberOutputValueCaps, caps.NumberOutputButtonCaps);
  }
  HidD_FreePreparsedData(data);
  return ok;
}

HANDLE openPath(const std::string& path, DWORD access) {
  return ::CreateFileW(win32::wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

// The device-interface paths of the HID class's present devices.
std::vector<std::string> interfacePaths() {
  std::vector<std::string> out;
  GUID hid;
  HidD_GetHidGuid(&hid);
  HDEVINFO set = ::SetupDiGetClassDevsW(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return out;
  SP_DEVICE_INTERFACE_DATA item{};
  item.cbSize = sizeof item;
  for (DWORD i = 0; ::SetupDiEnumDeviceInterfaces(set, nullptr, &hid, i, &item); ++i) {
    DWORD size = 0;
    ::SetupDiGetDeviceInterfaceDetailW(set, &item, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    std::vector<uint8_t> buffer(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (::SetupDiGetDeviceInterfaceDetailW(set, &item, detail, size, nullptr, nullptr))
      out.push_back(win32::narrow(detail->DevicePath));
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return out;
}

// What a handle without access rights tells: attributes, lengths, serial.
bool describe(HANDLE handle, const std::string& path, HidDeviceInfo* info, Capabilities* caps) {
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  if (!HidD_GetAttributes(handle, &attributes)) return false;
  info->vendorId = attributes.VendorID;
  info->productId = attributes.ProductID;
  info->path = path;
  info->location = path;
  if (capabilitiesOf(handle, caps)) {
    info->featureReportLength = caps->feature;
    info->inputReportLength = caps->input;
    info->outputReportLength = caps->output;
  }
  // At most 126 characters and the terminator, in bytes.
  wchar_t serial[127] = {};
  if (HidD_GetSerialNumberString(handle, serial, sizeof serial - sizeof(wchar_t))) info->serialNumber = win32::narrow(serial);
  return true;
}

class OverlappedEvent {
 public:
  OverlappedEvent() { overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~OverlappedEvent() {
    if (overlapped.hEvent) ::CloseHandle(overlapped.hEvent);
  }
  void reset() {
    HANDLE event = overlapped.hEvent;
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    ::ResetEvent(event);
  }
  OVERLAPPED overlapped{};
};

class SetupApiDevice : public HidDevice {
 public:
  SetupApiDevice(HidDeviceInfo info, Capabilities caps, HANDLE handle)
      : info_(std::move(info)), caps_(caps), handle_(handle), readBuffer_(std::max<size_t>(caps.input, 1)) {}
  ~SetupApiDevice() override {
    if (readPending_) {
      ::CancelIoEx(handle_, &read_.overlapped);
      DWORD n = 0;
      ::GetOverlappedResult(handle_, &read_.overlapped, &n, TRUE);
    }
    ::CloseHandle(handle_);
  }

  const HidDeviceInfo& info() const override { return info_; }

  uint32_t setFeature(std::span<const uint8_t> report) override {
    if (!info_.readWrite) return kErrorAccessDenied;
    std::vector<uint8_t> buffer;
    if (uint32_t e = prepare(report, caps_.feature, caps_.featureId, &buffer)) return e;
    if (!HidD_SetFeature(handle_, buffer.data(), ULONG(buffer.size()))) return deviceError(::GetLastError());
    return 0;
  }

  uint32_t getFeature(std::span<uint8_t> report) override {
    if (!info_.readWrite) return kErrorAccessDenied;
    if (report.empty()) return kErrorInvalidParameter;
    std::vector<uint8_t> buffer(std::max<size_t>(caps_.feature, report.size()), 0);
    buffer[0] = placed(report[0], caps_.featureId);
    if (!HidD_GetFeature(handle_, buffer.data(), ULONG(buffer.size()))) return deviceError(::GetLastError());
    std::copy_n(buffer.begin(), report.size(), report.begin());
    if (caps_.featureId != 0 && report[0] == caps_.featureId) report[0] = 0;
    return 0;
  }

  uint32_t writeOutput(std::span<const uint8_t> report) override {
    if (!info_.readWrite) return kErrorAccessDenied;
    std::vector<uint8_t> buffer;
    if (uint32_t e = prepare(report, caps_.output, caps_.outputId, &buffer)) return e;
    OverlappedEvent write;
    DWORD n = 0;
    if (!::WriteFile(handle_, buffer.data(), DWORD(buffer.size()), nullptr, &write.overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING)
      return deviceError(::GetLastError());
    if (::WaitForSingleObject(write.overlapped.hEvent, kWriteTimeoutMs) != WAIT_OBJECT_0) {
      ::CancelIoEx(handle_, &write.overlapped);
      ::GetOverlappedResult(handle_, &write.overlapped, &n, TRUE);
      return kErrorWaitTimeout;
    }
    if (!::GetOverlappedResult(handle_, &write.overlapped, &n, FALSE)) return deviceError(::GetLastError());
    return 0;
  }

  // One read stays pending between calls, so that no report that comes
  // after a time-out is lost; cancel() ends it (CancelIoEx).
  uint32_t readInput(std::span<uint8_t> report, uint32_t timeoutMs, Clock& clock) override {
    if (!info_.readWrite) return kErrorAccessDenied;
    if (report.size() < 2) return kErrorInvalidParameter;
    cancelled_ = false;
    const uint64_t deadline = clock.tickMs() + timeoutMs;
    for (bool looked = false;; looked = true) {
      if (!readPending_) {
        read_.reset();
        if (!::ReadFile(handle_, readBuffer_.data(), DWORD(readBuffer_.size()), nullptr, &read_.overlapped) &&
            ::GetLastError() != ERROR_IO_PENDING)
          return deviceError(::GetLastError());
        readPending_ = true;
      }
      const uint64_t now = clock.tickMs();
      if (now >= deadline && looked) return kErrorWaitTimeout;
      const uint32_t left = now >= deadline ? 0 : uint32_t(deadline - now);
      const bool done = clock.waitFor(
          [this](uint32_t realMs) { return ::WaitForSingleObject(read_.overlapped.hEvent, realMs) == WAIT_OBJECT_0; },
          left);
      if (!done) {
        if (cancelled_) return kErrorOperationAborted;
        continue;
      }
      DWORD n = 0;
      const BOOL ok = ::GetOverlappedResult(handle_, &read_.overlapped, &n, FALSE);
      const DWORD error = ok ? 0 : ::GetLastError();
      readPending_ = false;
      if (!ok && error == ERROR_OPERATION_ABORTED) {
        if (cancelled_) return kErrorOperationAborted;
        continue;  // a cancel meant for an earlier call
      }
      if (!ok) return deviceError(error);
      std::fill(report.begin(), report.end(), 0);
      std::copy_n(readBuffer_.begin(), std::min<size_t>(n, report.size()), report.begin());
      if (caps_.inputId != 0 && report[0] == caps_.inputId) report[0] = 0;
      return 0;
    }
  }

  void cancel() override {
    cancelled_ = true;
    ::CancelIoEx(handle_, &read_.overlapped);
  }

 private:
  uint8_t placed(uint8_t asked, uint8_t kindId) const { return kindId != 0 && asked == 0 ? kindId : asked; }

  // The report in a buffer of the kind's length, its id in place; a report
  // longer than the kind's length is refused, as hid.dll would.
  uint32_t prepare(std::span<const uint8_t> report, uint16_t length, uint8_t kindId, std::vector<uint8_t>* out) const {
    if (report.empty() || (length != 0 && report.size() > length)) return kErrorInvalidParameter;
    out->assign(report.begin(), report.end());
    out->resize(std::max<size_t>(length, report.size()), 0);
    (*out)[0] = placed(report[0], kindId);
    return 0;
  }

  HidDeviceInfo info_;
  Capabilities caps_;
  HANDLE handle_;
  OverlappedEvent read_;
  bool readPending_ = false;
  std::vector<uint8_t> readBuffer_;
  std::atomic<bool> cancelled_{false};
};

class SetupApiBackend : public HidBackend {
 public:
  // The adapter's devices (vendor 0xF5A1), whatever their product id.
  std::vector<HidDeviceInfo> enumerate() override {
    std::vector<HidDeviceInfo> out;
    for (const std::string& path : interfacePaths()) {
      HANDLE handle = openPath(path, 0);
      if (handle == INVALID_HANDLE_VALUE) continue;
      HidDeviceInfo info;
      Capabilities caps;
      if (describe(handle, path, &info, &caps) && info.vendorId == brisa::kVendorId) out.push_back(std::move(info));
      ::CloseHandle(handle);
    }
    return out;
  }

  std::unique_ptr<HidDevice> open(const std::string& path, uint32_t* error) override {
    uint32_t dummy = 0;
    if (!error) error = &dummy;
    // Device-interface paths compare without regard to case.
    bool found = false;
    for (const std::string& candidate : interfacePaths())
      found = found || ::CompareStringOrdinal(win32::wide(candidate).c_str(), -1, win32::wide(path).c_str(), -1, TRUE) == CSTR_EQUAL;
    if (!found) {
      *error = kErrorFileNotFound;
      return nullptr;
    }
    HANDLE handle = openPath(path, GENERIC_READ | GENERIC_WRITE);
    DWORD openError = 0;
    if (handle == INVALID_HANDLE_VALUE) {
      // The device is there but not ours to use: a handle without access
      // rights still reads its attributes.
      openError = ::GetLastError();
      handle = openPath(path, 0);
      if (handle == INVALID_HANDLE_VALUE) {
        *error = deviceError(::GetLastError());
        return nullptr;
      }
    }
    HidDeviceInfo info;
    Capabilities caps;
    if (!describe(handle, path, &info, &caps)) {
      *error = deviceError(::GetLastError());
      ::CloseHandle(handle);
      return nullptr;
    }
    info.readWrite = openError == 0;
    info.openError = openError;
    *error = 0;
    return std::make_unique<SetupApiDevice>(std::move(info), caps, handle);
  }
};

}  // namespace

std::unique_ptr<HidBackend> systemHidBackend() { return std::make_unique<SetupApiBackend>(); }

// A device-interface path has no owner or mode to show.
std::string hidNodeAccessText(const std::string&) { return {}; }

}  // namespace tolvar
