// Update Programmer as a core operation: open the adapter, check its
// firmware, store the off-line header (command 27) and the code (command 28)
// in the adapter and verify the stored code (command 33). Plain inputs (the
// part, the image, the off-line settings), events to one sink, one
// OfflineModeResult. The window (offline_mode.h), tolvar and the tests run
// this same function.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "programmer/link/adapter_firmware.h"
#include "programmer/link/offline_header.h"
#include "programmer/link/operation.h"
#include "programmer/link/target_operation.h"
#include "programmer/shell/current_part.h"

namespace tolvar::programmer {

enum OfflineText : uint16_t {
  kTextOfflineCaption = 168,
  kTextChecksumFailed = 1100,
  kTextNoAdapter = 1110,
  kTextFail = 1119,
  kTextFileSizeZero = 1124,
  kTextPass = 1104,
  kTextProgrammerOk = 1132,
  kTextProgrammerFailed = 1133,
  kTextComparing = 1134,
};
enum OfflineCommand : uint8_t { kCmdReadOfflineCode = 33 };
inline constexpr const char* kUpdateProgrammerName = "Update Programmer";

// Our own line beside text 1133 when the stored code could not be read back:
// the job is then not verified, so the operation fails.
inline constexpr const char* kStoredReadBackFailedText =
    "Reading the stored code back from Brisa failed: it is not verified.";

// The step at which Update Programmer ended.
enum class OfflineStep {
  Done,           // "Update Programmer ok !"
  Busy,           // another operation or a firmware update runs
  Connect,        // no adapter ("Brisa is not exist !")
  FirmwareCheck,  // the check failed or found another firmware
  Cancelled,      // the settings were not confirmed (dialog 168 closed without OK)
  EmptyCode,      // "File size is zero !"
  Header,         // command 27
  TooLarge,       // the code is larger than the part; not sent
  Code,           // command 28
  ReadBack,       // command 33 did not deliver the stored code
  Compare,        // the stored code differs ("Checksum failed !")
  Close,          // the adapter did not close
  Quit,           // cancelled (the window closed); no result message
};

struct OfflineModeResult : OperationResult<OfflineStep> {
  using OperationResult<OfflineStep>::OperationResult;
  FirmwareCheck firmware;
  OfflineSettings settings;  // the settings stored (after a confirmation)
};

struct OfflineJob {
  CurrentPart part;
  std::vector<uint8_t> image;
  OfflineSettings settings;
  // Asked once the adapter is found and its firmware matches, with the
  // settings to change; false cancels (the adapter stays open). None: the
  // settings stand as given.
  std::function<bool(OfflineSettings& settings)> confirmSettings;
};

OfflineModeResult runUpdateProgrammer(const OfflineJob& job, const OperationPorts& ports);

}  // namespace tolvar::programmer
