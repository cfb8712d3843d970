// The adapter firmware-update protocol: the firmware image carried by the
// driver library, the reports that move the adapter between its application
// (AP mode) and its loader (ISP mode), the download with its check, and the
// setup's whole update sequence as an operation (typed events to one sink,
// one typed result). Every wait goes through a Clock.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/operation.h"
#include "platform/adapter_selector.h"
#include "protocol/brisa_protocol.h"
#include "platform/clock.h"
#include "platform/hid_backend.h"

namespace tolvar {
class Module;
}

namespace tolvar::fwu {

inline constexpr uint16_t kVendorId = brisa::kVendorId;
inline constexpr uint16_t kPidAp = brisa::kPidAp;            // application firmware
inline constexpr uint16_t kPidApAlt = brisa::kPidAltAp;      // setup: AP mode; programmer: needs new firmware
inline constexpr uint16_t kPidLoaderAlt = brisa::kPidBlank;  // programmer: as 0x0331
inline constexpr uint16_t kPidIsp = brisa::kPidIsp;          // loader
inline constexpr uint16_t kPidIspAlt = brisa::kPidIspAlt;    // loader (setup only)

// The two fixed bytes that the application firmware expects with command 9
// (bytes 5 and 6 of EnterIspRequest; Ice +0x0C/+0x0D in the programmer).
inline constexpr uint8_t kLoaderEntryParam[2] = {brisa::kLoaderEntryParam0, brisa::kLoaderEntryParam1};
inline constexpr uint8_t kEnterIspCommand = brisa::kCmdEnterLoader;

inline constexpr uint32_t kFirmwareResourceId = 5002;  // type "FW"

struct FirmwareImage {
  std::vector<uint8_t> bytes;
  uint16_t sum16 = 0;

  uint32_t size() const { return uint32_t(bytes.size()); }
  static FirmwareImage fromBytes(std::span<const uint8_t> bytes);
  // The resource "FW" 5002 of a loaded driver library (the programmer's way).
  static std::optional<FirmwareImage> fromModule(const Module& module);
  // Loads the library only to copy the resource out, then unloads it (the
  // setup's way). None when the library or the resource is missing.
  static std::optional<FirmwareImage> fromLibraryFile(const std::filesystem::path& path);
};

// The sum of all bytes, modulo 65536.
uint16_t sum16(std::span<const uint8_t> bytes);

// ---- Reports (buffers start with the report id byte) ----------------------

// EnterIspRequest of length L (at least 8); the fallback form starts 0x40 0x44.
std::vector<uint8_t> enterIspRequest(size_t length, uint8_t token, bool fallback);

// ResetToApRequest: form 'A' and 'B' are feature reports of the feature-report
// length, form 'C' an output report of the output-report length.
std::vector<uint8_t> resetToApRequest(char form, size_t length);

// Fills a zeroed L-byte buffer (L >= 9) as DownloadStartReport.
void fillDownloadStart(std::span<uint8_t> buffer, uint32_t imageSize);

// Puts the next image bytes from offset into bytes 1..k of the buffer (k = L-1
// or the remainder); later bytes keep what they held. Returns k.
size_t fillDataReport(std::span<uint8_t> buffer, std::span<const uint8_t> image, size_t offset);

// Turns the buffer into VerifyRequest; bytes from 9 on keep their content.
void fillVerifyRequest(std::span<uint8_t> buffer);

// Whether the answer (report id first) carries sum16, high byte then low byte.
bool verifyAnswerMatches(std::span<const uint8_t> answer, uint16_t sum16);

// Whether a device interface path names an ISP-mode adapter
// ("\\?\HID#Vid_f5a1&Pid_030b#" or "...Pid_0332#", any case).
bool isIspInterfacePath(const std::string& path);
bool isIspDevice(const HidDeviceInfo& info);

// ---- Download --------------------------------------------------------------

// percent as the bar shows it (-1: erase the bar), and the bytes sent so far.
using Progress = std::function<void(int percent, uint32_t sent)>;

struct DownloadLimits {
  uint32_t maxResends;       // per data report
  int progressStep;          // report when at least this many points above the last
  bool verifyAfterAbort;     // the programmer verifies also after an aborted data phase
  bool erasesBar;            // the programmer reports -1 after the final 100
};
inline constexpr DownloadLimits kSetupLimits{2000, 5, false, false};
inline constexpr DownloadLimits kProgrammerLimits{500, 2, true, true};
inline constexpr uint32_t kResendPauseMs = 8;

// The erase wait after DownloadStartReport: 25 ms per started 512 bytes + 25 ms.
inline uint32_t eraseWaitMs(uint32_t size) { return ((size >> 9) + 1) * 25; }

// Steps 2 to 10 of the download on an open ISP-mode adapter whose feature
// report length (report id included) is featureLength. Progress 0 .. 100
// (and -1 after the final 100 when the limits say so). A cancel stops the
// data phase at its next report, and nothing is verified then.
bool downloadImage(HidDevice& device, size_t featureLength, const FirmwareImage& image,
                   const DownloadLimits& limits, Clock& clock, const Progress& progress,
                   const CancelToken* cancel = nullptr);

// ---- The update as an operation ---------------------------------------------

inline constexpr const char* kFirmwareUpdateName = "Firmware update";

// The step at which a firmware update ended; event steps carry its name.
enum class FirmwareStep {
  Done,      // the adapter runs the new firmware in its application
  Busy,      // an update runs already; nothing happened
  Adapter,   // no adapter to update
  Loader,    // it did not enter its loader (ISP mode), or did not come back in it
  Download,  // the download or its check failed; the adapter stays in its loader
  Restart,   // the restart was not accepted and its removal not seen
  Close,     // the adapter could not be closed after the restart
  Return,    // the restart was accepted, the adapter did not come back in its application
};
using FirmwareUpdateResult = OperationResult<FirmwareStep>;
// "loader", "download", "restart", "close", "return"; "" for the others.
const char* firmwareStepName(FirmwareStep step);

// What the sequences wait for (our own words), shown with how long at most.
inline constexpr const char* kWaitLoaderText = "Waiting for Brisa in its loader (ISP mode)";
inline constexpr const char* kWaitRestartText = "Waiting for Brisa to leave its loader";
inline constexpr const char* kWaitReturnText = "Waiting for Brisa back in its application";
// What a cancelled update says: where it left the adapter.
inline constexpr const char* kCancelledText = "Firmware update cancelled !";

// The events of one update: Started / Finished / Failed of the operation and
// of each step, Progress of the download in bytes, Waiting for each device
// change with its limit. A null sink drops them.
class FirmwareEvents {
 public:
  explicit FirmwareEvents(EventSink* sink) : sink_(sink) {}
  void started(const std::string& step, uint64_t total = 0);
  void progress(uint64_t done, uint64_t total);
  void waiting(const std::string& step, const std::string& what, uint32_t ms);
  void ended(const std::string& step, bool passed);
  // The closing event of the operation, carrying its message.
  void closing(const FirmwareUpdateResult& result, const std::string& caption);

 private:
  EventSink* sink_;
};

// ---- The setup's sequence --------------------------------------------------

enum class EnterIspResult { Success, AlreadyInIsp, Failed };
// What both programs and tolvar say when the restart was accepted but the
// adapter did not show up again in its application (0x0325) within
// kApReturnTries waits, so it is not upgraded (our own words).
inline constexpr const char* kNotBackText =
    "Brisa did not come back from its loader: the firmware update is not finished !";

// The setup's texts of the ends of its update.
inline constexpr const char* kSetupUpgradedText = "Brisa is upgraded !";
inline constexpr const char* kSetupWriteFailedText = "Brisa is upgraded fail!";
inline constexpr const char* kSetupResetApFailedText = "Brisa reset to AP fail !";
inline constexpr const char* kSetupResetIspFailedText = "Brisa reset to ISP fail !";
inline constexpr const char* kSetupPassCaption = "Pass !";
inline constexpr const char* kSetupErrorCaption = "Error !";

// Which device change the sequence awaits.
enum WaitState : int { kWaitNone = 0, kIspPresent = 1, kAwaitArrival = 2, kAwaitRemoval = 3, kAwaitApBack = 4 };

// The arrival and removal signals (named deviceSignals where Qt headers are
// near: Qt defines "signals" as a macro). The window side (device notifications)
// calls deviceArrived/deviceRemoved; the sequence sets waitState and waits
// on event.
struct DeviceSignals {
  Event event{true, false};
  std::atomic<int> waitState{kWaitNone};

  // Sets the event when an ISP-mode adapter arrives while its arrival is
  // awaited, and when the application (0x0325) arrives after the restart.
  void deviceArrived(const HidDeviceInfo& info);
  // Sets the event when an ISP-mode adapter leaves while its removal is awaited.
  void deviceRemoved(const HidDeviceInfo& info);
};

inline constexpr uint32_t kArrivalWaitMs = 30000;
inline constexpr uint32_t kSetupRemovalWaitMs = 30000;
inline constexpr uint32_t kProgrammerRemovalWaitMs = 20000;
inline constexpr uint32_t kIspSearchTries = 30;
inline constexpr uint32_t kIspSearchPauseMs = 1000;
// After the restart, the adapter must show up again in its application:
// this many looks, each followed by a wait of up to the pause for its arrival.
inline constexpr uint32_t kApReturnTries = 10;
inline constexpr uint32_t kApReturnPauseMs = 1000;
// Windows waits up to 10000 ms for pending device installations after the
// download; udev has nothing pending to wait for, so a short settle pause
// stands in for it.
inline constexpr uint32_t kInstallSettleMs = 100;

class SetupFirmwareUpdate {
 public:
  // The adapter is the one the selector names (a node names it only before
  // it enters its loader, where it shows up on another node); every wait is
  // told to sink, and a cancel ends the sequence after the wait or report
  // it is in (set deviceSignals.event to end a wait at once).
  SetupFirmwareUpdate(HidBackend& backend, Clock& clock, DeviceSignals& deviceSignals, Progress progress = {},
                      EventSink* sink = nullptr, const CancelToken* cancel = nullptr, AdapterSelector selector = {});
  ~SetupFirmwareUpdate();

  // Opens the first device with these ids and a feature report; false when none.
  bool findAdapter(uint16_t vendorId, uint16_t productId);
  EnterIspResult enterIsp(uint16_t apProductId);
  bool download(const FirmwareImage& image);
  bool resetToAp();
  // Whether the adapter shows up in its application after the restart.
  bool backInAp();
  // The whole sequence: enter ISP mode (0x0325, then 0x0331), download,
  // reset to AP mode, the return in AP mode; the result carries the setup's
  // text of its end. Without an adapter in any mode it ends as NoAdapter.
  FirmwareUpdateResult run(const FirmwareImage& image);

  // The adapter kept open by findAdapter (null when none).
  HidDevice* device() const { return device_.get(); }
  const HidDeviceInfo& adapter() const { return adapter_; }

 private:
  bool findIspAdapter();
  void close();
  uint8_t freshToken();
  bool cancelled() const { return cancel_ && cancel_->cancelled(); }
  bool waitSignal(const char* step, const char* what, uint32_t ms);

  HidBackend& backend_;
  Clock& clock_;
  DeviceSignals& signals_;
  Progress progress_;
  FirmwareEvents events_;
  const CancelToken* cancel_;
  AdapterSelector selector_;
  bool ispSeen_ = false;  // an adapter was seen in its loader: the selector is spent if it names a node
  bool anyAdapter_ = false;
  std::unique_ptr<HidDevice> device_;
  HidDeviceInfo adapter_;
};

// The setup's firmware update as one operation: the image, the adapter the
// selector names, a cancel token; events to ports.sink, one result. busy is
// set for the run (an update already running ends it as Busy at once) and
// cleared by the caller once it has shown the end.
struct SetupUpdatePorts {
  HidBackend* backend = nullptr;
  Clock* clock = nullptr;
  DeviceSignals* deviceSignals = nullptr;
  EventSink* sink = nullptr;
  const CancelToken* cancel = nullptr;
  std::atomic<int>* busy = nullptr;
};
FirmwareUpdateResult runSetupFirmwareUpdate(const FirmwareImage& image, const AdapterSelector& selector,
                                            const SetupUpdatePorts& ports);

// Sends ResetToApRequest to an open ISP-mode adapter: form A; the setup falls
// back to B and then C. Returns whether a form was accepted.
bool sendResetToAp(HidDevice& device, const HidDeviceInfo& lengths, bool setupFallbacks);

}  // namespace tolvar::fwu
