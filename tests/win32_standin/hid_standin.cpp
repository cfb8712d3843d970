// A stand-in for hid.dll for tests under Wine: the HidD_/HidP_ functions that
// the SetupAPI backend calls, carried to brisa-sim instances over TCP, so
// that the backend's own code runs against a simulated adapter. Loaded in
// place of Wine's hid.dll from the program's folder
// (WINEDLLOVERRIDES="hid,setupapi=n,b"), with the setupapi.dll stand-in
// beside it.
//
// HID_STANDIN_SOCKETS names the simulators (tcp:HOST:PORT, ';'-separated).
// Simulator i's adapter is the device interface
// "\\?\pipe\HID#Vid_f5a1&Pid_XXXX#sim<i>#{4d1e55b2-...}": a named pipe that
// this library serves, so that CreateFileW, overlapped ReadFile/WriteFile
// and CancelIoEx of the backend work as on a HID device. Each message the
// backend writes is an output report; each input report of the simulator
// comes as one message. Feature reports go through HidD_SetFeature and
// HidD_GetFeature, which find the device by the pipe's name. All handles of
// one device share one device connection to the simulator, which closes with
// the last of them.
//
// Byte 0 of every buffer is the report id, as hid.dll has it: id 0 does not
// travel, any other id travels as the report's first byte. Without
// HID_STANDIN_REPORT_IDS the devices number no reports; with
// HID_STANDIN_REPORT_IDS=F,I,O (decimal) they number their feature, input and
// output reports so, and their value capabilities carry those ids, as the
// simulator's numbered reports (Config::numberedReports) want them.
//
// A device's pipe has instances waiting for clients before its name is
// handed out, and a waiting instance is replaced as soon as a client takes
// it: a handle opened right after the listing, or right after another was
// closed, finds the device as a HID device's handle always does. A client's
// open returns before this library's thread has taken the new handle on; a
// request waits until every handle opened so far is taken on, so that the
// device connection is open and the answers reach every handle.
#include <winsock2.h>
#include <windows.h>
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/brisa_protocol.h"
#include "platform/hid_sim_wire.h"
#include "platform/stream_socket.h"

using namespace tolvar::simwire;
namespace net = tolvar::net;

namespace {

constexpr const char* kInterfaceClass = "{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr DWORD kPipeBuffer = 1 << 16;
constexpr uint32_t kPreparsedMagic = 0x53746e64;

// Pipe instances that wait for clients at any time.
constexpr int kWaitingInstances = 2;

// The report ids of the devices (0: the kind has none).
struct ReportIds {
  uint8_t feature = 0, input = 0, output = 0;
};

ReportIds reportIds() {
  ReportIds ids;
  const char* text = std::getenv("HID_STANDIN_REPORT_IDS");
  unsigned f = 0, i = 0, o = 0;
  if (text && std::sscanf(text, "%u,%u,%u", &f, &i, &o) == 3) ids = {uint8_t(f), uint8_t(i), uint8_t(o)};
  return ids;
}

struct Preparsed {
  uint32_t magic = kPreparsedMagic;
  uint16_t feature = 0, input = 0, output = 0;
  ReportIds ids;
};

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A report in hid.dll's form (byte 0 the id) as the wire carries it: kind
// and id, then the bytes, the id among them when it is not 0.
void putReport(Writer& w, uint8_t kind, const uint8_t* bytes, size_t length) {
  const uint8_t head[] = {kind, bytes[0]};
  w.raw(head, sizeof head);
  if (bytes[0] != 0) w.raw(bytes, length);
  else w.raw(bytes + 1, length - 1);
}

// One device of one simulator, as its pipe's name gives it.
class Served {
 public:
  std::string name;  // "HID#Vid_f5a1&Pid_0325#sim0#{...}"
  std::string endpoint, serverPath, serial;
  uint16_t vid = 0, pid = 0, feature = 0, input = 0, output = 0;

  // Serves the pipe from now on: its first instances wait for clients
  // when this returns.
  void serve() {
    for (int i = 0; i < kWaitingInstances; ++i) startInstance();
  }

  // Takes what a new listing says of the device (a simulator started again
  // on another port keeps the device's name); handles open now keep theirs.
  void update(const Served& fresh) {
    std::lock_guard<std::mutex> lock(mutex_);
    endpoint = fresh.endpoint;
    serverPath = fresh.serverPath;
    serial = fresh.serial;
    feature = fresh.feature;
    input = fresh.input;
    output = fresh.output;
  }

  // A request on the device connection and its reply; false when the
  // simulator is gone.
  bool request(Writer& w, uint8_t* type, std::vector<uint8_t>* payload) {
    std::unique_lock<std::mutex> one(requestMutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    // Every handle that a client holds now is taken on first.
    settled_.wait_for(lock, std::chrono::seconds(10), [this] {
      return std::none_of(waiting_.begin(), waiting_.end(), [](const Waiting& w) { return clientCame(w.pipe); });
    });
    if (socket_ == net::kNoSocket) return false;
    hasReply_ = false;
    const net::SocketHandle socket = socket_;
    lock.unlock();
    if (!sendFrame(socket, w.frame())) return false;
    lock.lock();
    if (!replied_.wait_for(lock, std::chrono::seconds(10), [this] { return hasReply_ || socket_ == net::kNoSocket; }) ||
        !hasReply_)
      return false;
    *type = replyType_;
    *payload = std::move(reply_);
    return true;
  }

 private:
  // An instance of the pipe waiting for a client (a client can open it from
  // now on), and its thread.
  void startInstance() {
    const std::wstring pipeName = L"\\\\.\\pipe\\" + widen(name);
    HANDLE pipe = ::CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                     kPipeBuffer, kPipeBuffer, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return;
    HANDLE connected = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waiting_.push_back({pipe});
    }
    std::thread([this, pipe, connected] { serveInstance(pipe, connected); }).detach();
  }

  // One instance: waits for its client, puts a new waiting instance in its
  // place, takes the client's handle on, then relays its reports until it
  // goes.
  void serveInstance(HANDLE pipe, HANDLE connectedEvent) {
    OVERLAPPED connect{};
    connect.hEvent = connectedEvent;
    bool connected = ::ConnectNamedPipe(pipe, &connect) != 0;
    const DWORD error = connected ? 0 : ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED) connected = true;  // it came before the wait began
    if (!connected && error == ERROR_IO_PENDING) {
      DWORD n = 0;
      connected = ::GetOverlappedResult(pipe, &connect, &n, TRUE);
    }
    startInstance();
    const bool attached = connected && attach(pipe);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waiting_.erase(std::find_if(waiting_.begin(), waiting_.end(), [pipe](const Waiting& w) { return w.pipe == pipe; }));
      settled_.notify_all();
    }
    ::CloseHandle(connectedEvent);
    if (!attached) {
      ::CloseHandle(pipe);
      return;
    }
    relayOutput(pipe);
  }

  // Whether a client has opened this instance, by the pipe's own state,
  // which the open has changed by the time it returns: a peek at a pipe
  // without a client fails (ERROR_BAD_PIPE under Wine, ERROR_PIPE_LISTENING
  // on Windows), at one with a client it succeeds, at one whose client has
  // gone again it fails otherwise.
  static bool clientCame(HANDLE pipe) {
    if (::PeekNamedPipe(pipe, nullptr, 0, nullptr, nullptr, nullptr)) return true;
    const DWORD e = ::GetLastError();
    return e != ERROR_BAD_PIPE && e != ERROR_PIPE_LISTENING;
  }

  // A new handle of the device: the device connection opens with the first.
  bool attach(HANDLE pipe) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_ == net::kNoSocket) {
      uint32_t error = 0;
      const net::SocketHandle socket = connectSocket(endpoint, &error);
      if (socket == net::kNoSocket) return false;
      Writer w(kOpenWire);
      w.str(serverPath);
      uint8_t type = 0;
      std::vector<uint8_t> payload;
      if (!sendFrame(socket, w.frame()) || !receiveFrame(socket, &type, &payload) || type != kResult ||
          Reader(payload.data(), payload.size()).u32() != 0) {
        net::closeSocket(socket);
        return false;
      }
      socket_ = socket;
      std::thread([this, socket] { relayInput(socket); }).detach();
    }
    pipes_.push_back(pipe);
    return true;
  }

  void detach(HANDLE pipe) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = pipes_.begin(); it != pipes_.end(); ++it)
      if (*it == pipe) {
        pipes_.erase(it);
        ::DisconnectNamedPipe(pipe);
        ::CloseHandle(pipe);
        break;
      }
    if (pipes_.empty() && socket_ != net::kNoSocket) {
      net::shutdownSocket(socket_);  // the input relay closes it
      socket_ = net::kNoSocket;
      replied_.notify_all();
    }
  }

  // The backend's writes: each message an output report.
  void relayOutput(HANDLE pipe) {
    std::vector<uint8_t> buffer(kPipeBuffer);
    OVERLAPPED read{};
    read.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (;;) {
      ::ResetEvent(read.hEvent);
      DWORD n = 0;
      if (!::ReadFile(pipe, buffer.data(), DWORD(buffer.size()), nullptr, &read) && ::GetLastError() != ERROR_IO_PENDING)
        break;
      if (!::GetOverlappedResult(pipe, &read, &n, TRUE)) break;
      if (n < 1) continue;
      Writer w(kSetReportWire);
      putReport(w, 2, buffer.data(), n);  // an output report
      uint8_t type = 0;
      std::vector<uint8_t> payload;
      request(w, &type, &payload);
    }
    ::CloseHandle(read.hEvent);
    detach(pipe);
  }

  // The simulator's frames: replies to the waiting request, input reports
  // to every handle, the device's leaving ends every handle.
  void relayInput(net::SocketHandle socket) {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    while (receiveFrame(socket, &type, &payload)) {
      if (type == kInput) {
        // A numbered report comes with its id; any other gets id 0.
        std::vector<uint8_t> report;
        if (reportIds().input == 0) report.push_back(0);
        report.insert(report.end(), payload.begin(), payload.end());
        std::lock_guard<std::mutex> lock(mutex_);
        for (HANDLE pipe : pipes_) {
          // The pipe takes the message into its buffer at once.
          OVERLAPPED write{};
          write.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
          DWORD n = 0;
          if (::WriteFile(pipe, report.data(), DWORD(report.size()), nullptr, &write) ||
              ::GetLastError() == ERROR_IO_PENDING)
            ::GetOverlappedResult(pipe, &write, &n, TRUE);
          ::CloseHandle(write.hEvent);
        }
      } else if (type == kGone) {
        break;
      } else {
        std::lock_guard<std::mutex> lock(mutex_);
        replyType_ = type;
        reply_ = std::move(payload);
        hasReply_ = true;
        replied_.notify_all();
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_ == socket) {
      // The device left the bus (or the simulator ended): its handles go.
      for (HANDLE pipe : pipes_) ::DisconnectNamedPipe(pipe);
      socket_ = net::kNoSocket;
    }
    replied_.notify_all();
    net::closeSocket(socket);
  }

  // An instance whose client, if one came, is not yet taken on.
  struct Waiting {
    HANDLE pipe;
  };

  std::mutex requestMutex_;
  std::mutex mutex_;
  std::condition_variable replied_;
  std::condition_variable settled_;
  std::vector<Waiting> waiting_;
  net::SocketHandle socket_ = net::kNoSocket;
  std::vector<HANDLE> pipes_;
  bool hasReply_ = false;
  uint8_t replyType_ = 0;
  std::vector<uint8_t> reply_;
};

std::mutex servedMutex;
std::map<std::string, std::unique_ptr<Served>>& served() {
  static auto* all = new std::map<std::string, std::unique_ptr<Served>>;  // lives as long as its threads
  return *all;
}

std::vector<std::string> simulators() {
  const char* all = std::getenv("HID_STANDIN_SOCKETS");
  return net::splitEndpointList(all ? all : "", ';');
}

// The device a handle of ours stands for; null for any other handle.
Served* servedBy(HANDLE handle) {
  union {
    FILE_NAME_INFO info;
    char bytes[1024];
  } name{};
  if (!::GetFileInformationByHandleEx(handle, FileNameInfo, &name, sizeof name - sizeof(wchar_t))) return nullptr;
  std::string text;
  for (DWORD i = 0; i < name.info.FileNameLength / sizeof(wchar_t); ++i) text += char(name.info.FileName[i]);
  if (!text.empty() && text[0] == '\\') text.erase(0, 1);
  std::lock_guard<std::mutex> lock(servedMutex);
  auto it = served().find(text);
  return it == served().end() ? nullptr : it->second.get();
}

std::string hex4(uint16_t v) {
  char text[5];
  std::snprintf(text, sizeof text, "%04x", v);
  return text;
}

}  // namespace

// For the setupapi.dll stand-in: the interface paths of the adapters on the
// simulators now, '\n'-separated into buffer (chars wide); the length needed.
extern "C" __declspec(dllexport) int StandinInterfacePaths(wchar_t* buffer, int chars) {
  std::wstring all;
  const std::vector<std::string> endpoints = simulators();
  for (size_t i = 0; i < endpoints.size(); ++i) {
    const net::SocketHandle socket = connectSocket(endpoints[i], nullptr);
    if (socket == net::kNoSocket) continue;
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    Writer w(kEnumerate);
    const bool listed = sendFrame(socket, w.frame()) && receiveFrame(socket, &type, &payload) && type == kDeviceList;
    net::closeSocket(socket);
    if (!listed) continue;
    Reader r(payload.data(), payload.size());
    for (uint16_t n = r.u16(); n > 0 && r.ok; --n) {
      auto d = std::make_unique<Served>();
      d->vid = r.u16();
      d->pid = r.u16();
      d->feature = r.u16();
      d->input = r.u16();
      d->output = r.u16();
      d->serverPath = r.str();
      d->serial = r.str();
      if (!r.ok) break;
      d->endpoint = endpoints[i];
      d->name = "HID#Vid_" + hex4(d->vid) + "&Pid_" + hex4(d->pid) + "#sim" + std::to_string(i) + "#" + kInterfaceClass;
      all += L"\\\\?\\pipe\\" + widen(d->name) + L"\n";
      std::lock_guard<std::mutex> lock(servedMutex);
      auto& slot = served()[d->name];
      if (!slot) {
        slot = std::move(d);
        slot->serve();
      } else {
        slot->update(*d);
      }
    }
  }
  if (buffer && chars > int(all.size())) {
    std::copy(all.begin(), all.end(), buffer);
    buffer[all.size()] = L'\0';
  }
  return int(all.size()) + 1;
}

extern "C" {

__declspec(dllexport) void NTAPI HidD_GetHidGuid(LPGUID guid) {
  *guid = GUID{0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
}

__declspec(dllexport) BOOLEAN NTAPI HidD_GetAttributes(HANDLE handle, PHIDD_ATTRIBUTES attributes) {
  Served* d = servedBy(handle);
  if (!d || !attributes) return FALSE;
  attributes->VendorID = d->vid;
  attributes->ProductID = d->pid;
  attributes->VersionNumber = 0x0100;
  return TRUE;
}

__declspec(dllexport) BOOLEAN NTAPI HidD_GetPreparsedData(HANDLE handle, PHIDP_PREPARSED_DATA* data) {
  Served* d = servedBy(handle);
  if (!d) return FALSE;
  auto* p = new Preparsed;
  p->feature = d->feature;
  p->input = d->input;
  p->output = d->output;
  p->ids = reportIds();
  *data = reinterpret_cast<PHIDP_PREPARSED_DATA>(p);
  return TRUE;
}

__declspec(dllexport) BOOLEAN NTAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data) {
  delete reinterpret_cast<Preparsed*>(data);
  return TRUE;
}

__declspec(dllexport) NTSTATUS NTAPI HidP_GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) {
  auto* p = reinterpret_cast<Preparsed*>(data);
  if (!p || p->magic != kPreparsedMagic) return HIDP_STATUS_INVALID_PREPARSED_DATA;
  *caps = HIDP_CAPS{};
  caps->UsagePage = 0xFF00;
  caps->FeatureReportByteLength = p->feature;
  caps->InputReportByteLength = p->input;
  caps->OutputReportByteLength = p->output;
  caps->NumberFeatureValueCaps = p->ids.feature ? 1 : 0;
  caps->NumberInputValueCaps = p->ids.input ? 1 : 0;
  caps->NumberOutputValueCaps = p->ids.output ? 1 : 0;
  return HIDP_STATUS_SUCCESS;
}

// A device that numbers its reports has one value capability of each kind,
// which carries the kind's id; one that does not has none.
__declspec(dllexport) NTSTATUS NTAPI HidP_GetValueCaps(HIDP_REPORT_TYPE type, PHIDP_VALUE_CAPS caps, PUSHORT length,
                                                       PHIDP_PREPARSED_DATA data) {
  auto* p = reinterpret_cast<Preparsed*>(data);
  if (!p || p->magic != kPreparsedMagic) return HIDP_STATUS_INVALID_PREPARSED_DATA;
  const uint8_t id = type == HidP_Feature ? p->ids.feature : type == HidP_Input ? p->ids.input : p->ids.output;
  if (id == 0) {
    *length = 0;
    return HIDP_STATUS_SUCCESS;
  }
  if (*length < 1) return HIDP_STATUS_BUFFER_TOO_SMALL;
  caps[0] = HIDP_VALUE_CAPS{};
  caps[0].UsagePage = 0xFF00;
  caps[0].ReportID = id;
  *length = 1;
  return HIDP_STATUS_SUCCESS;
}

__declspec(dllexport) NTSTATUS NTAPI HidP_GetButtonCaps(HIDP_REPORT_TYPE, PHIDP_BUTTON_CAPS, PUSHORT length,
                                                        PHIDP_PREPARSED_DATA) {
  if (length) *length = 0;
  return HIDP_STATUS_SUCCESS;
}

__declspec(dllexport) BOOLEAN NTAPI HidD_GetSerialNumberString(HANDLE handle, PVOID buffer, ULONG bytes) {
  Served* d = servedBy(handle);
  if (!d) return FALSE;
  if (d->serial.empty()) {
    ::SetLastError(ERROR_INVALID_PARAMETER);  // as a device without a serial string answers
    return FALSE;
  }
  const std::wstring text = widen(d->serial);
  if ((text.size() + 1) * sizeof(wchar_t) > bytes) return FALSE;
  std::copy(text.begin(), text.end(), static_cast<wchar_t*>(buffer));
  static_cast<wchar_t*>(buffer)[text.size()] = L'\0';
  return TRUE;
}

// As hid.dll: the buffer is exactly the feature report's length, id first.
__declspec(dllexport) BOOLEAN NTAPI HidD_SetFeature(HANDLE handle, PVOID buffer, ULONG length) {
  Served* d = servedBy(handle);
  if (!d || length != d->feature) {
    ::SetLastError(d ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  Writer w(kSetReportWire);
  putReport(w, 3, bytes, length);  // a feature report
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  if (!d->request(w, &type, &payload)) {
    ::SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return FALSE;
  }
  const uint32_t error = Reader(payload.data(), payload.size()).u32();
  if (error != 0) ::SetLastError(ERROR_GEN_FAILURE);
  return error == 0;
}

__declspec(dllexport) BOOLEAN NTAPI HidD_GetFeature(HANDLE handle, PVOID buffer, ULONG length) {
  Served* d = servedBy(handle);
  if (!d || length < d->feature) {
    ::SetLastError(d ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  // The report as the wire carries it: with its id when that is not 0.
  const size_t at = bytes[0] != 0 ? 0 : 1;
  Writer w(kGetReportWire);
  w.raw(bytes, 1);
  w.u16(uint16_t(d->feature - at));
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  if (!d->request(w, &type, &payload)) {
    ::SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return FALSE;
  }
  Reader r(payload.data(), payload.size());
  if (r.u32() != 0 || type != kData) {
    ::SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  const std::vector<uint8_t> wire = r.rest();
  std::fill(bytes + at, bytes + length, 0);
  std::copy_n(wire.begin(), std::min<size_t>(wire.size(), length - at), bytes + at);
  return TRUE;
}

}  // extern "C"
