// The Brisa adapter's USB HID protocol: identities, report bytes, commands and
// status codes. One header for the driver library, the simulator and the two
// programs; docs/adapter-protocol.md describes every report in prose.
#pragma once
#include <cstdint>

namespace brisa {

// USB identities (vendor 0xF5A1).
inline constexpr uint16_t kVendorId = 0xF5A1;
inline constexpr uint16_t kPidAp = 0x0325;         // application firmware (AP mode)
inline constexpr uint16_t kPidAltAp = 0x0331;      // answered with a firmware update
inline constexpr uint16_t kPidBlank = 0x0FFF;      // answered with a firmware update
inline constexpr uint16_t kPidIsp = 0x030B;        // loader (ISP mode)
inline constexpr uint16_t kPidIspAlt = 0x0332;     // loader, second identity

// Device-interface class of HID devices; the last part of every device path.
inline constexpr const char* kHidInterfaceClass = "{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Report lengths, report-id byte included.
inline constexpr uint16_t kApFeatureLength = 129;   // 128 data bytes per block report
inline constexpr uint16_t kApInputLength = 65;
inline constexpr uint16_t kApOutputLength = 65;
inline constexpr uint16_t kIspFeatureLength = 65;
inline constexpr uint16_t kIspInputLength = 65;
inline constexpr uint16_t kIspOutputLength = 65;
inline constexpr uint32_t kBlockChunk = 128;        // data bytes per block report

// Command request (feature report): byte 0 report id 0, byte 1 kRequestMarker,
// byte 2 token, byte 3 kRequestKind, byte 4 command, bytes 5.. parameters.
inline constexpr uint8_t kRequestMarker = 0x55;
inline constexpr uint8_t kRequestKind = 0x01;
inline constexpr uint8_t kFallbackReportId = 0x40;  // fallback form of command 9: 0x40 0x44 ...
inline constexpr uint8_t kFallbackMarker = 0x44;
inline constexpr int kRequestHeader = 5;            // parameters start at byte 5
// Block announce and read requests carry the address at bytes 7..10 and the
// length at bytes 11..14 (little-endian), after the two parameter bytes.
inline constexpr int kRequestAddress = 7;
inline constexpr int kRequestLength = 11;

// Adapter commands (AP mode).
enum Command : uint8_t {
  kCmdFirmwareInfo = 2,     // answer by feature report: version and capability
  kCmdLinkEnd = 4,
  kCmdIdle = 8,
  kCmdEnterLoader = 9,
  kCmdErase = 13,
  kCmdProgram = 25,         // block
  kCmdOptions = 26,         // block
  kCmdOfflineHeader = 27,   // block
  kCmdOfflineCode = 28,     // block
  kCmdReadBack = 30,        // read
  kCmdReadOfflineCode = 33, // read
  kCmdPartCheck = 35,
  kCmdLinkStart = 37,
};

// The two loader-entry parameter bytes of command 9.
inline constexpr uint8_t kLoaderEntryParam0 = 0xA5;
inline constexpr uint8_t kLoaderEntryParam1 = 0x5A;

// Answer of kCmdFirmwareInfo, read as a feature report: byte 1 the command,
// byte 2 the token echo, byte 3 major, byte 4 minor, byte 5 capability.
inline constexpr int kInfoMajor = 3;
inline constexpr int kInfoMinor = 4;
inline constexpr int kInfoCapability = 5;
// Capability byte: bit 0 = the adapter stores off-line jobs.
inline constexpr uint8_t kCapabilityOffline = 0x01;

// Status input report (after the report-id byte): 0 token echo, 1 command,
// 2-3 status code, 4-5 target voltage in mV (little-endian).
enum Status : uint16_t {
  kStatusOk = 0,
  kStatusChecksum = 1,
  kStatusVoltage = 2,
  kStatusNoResponse = 3,
  kStatusRejected = 4,      // command not possible in this state (range, capability)
  kStatusWrongPart = 5,
  kStatusPartAccepted = 6,
};

// Loader (ISP mode) reports, byte 1 of a feature report.
inline constexpr uint8_t kIspDownloadStart = 0x33;
inline constexpr uint8_t kIspVerify = 0x22;
inline constexpr uint8_t kIspVerifyByte7 = 0x02;
inline constexpr uint8_t kIspReset = 0x44;
inline constexpr uint8_t kResetOutputReportId = 0x0C;  // form C, an output report

// Default firmware version of the simulator, equal to the last two bytes of
// the driver library's "FW" 5002 image (driver/resources/firmware.bin).
inline constexpr uint8_t kFirmwareMajor = 0x02;
inline constexpr uint8_t kFirmwareMinor = 0x07;

// Target model: flash size and supply window.
inline constexpr uint32_t kFlashSize = 64 * 1024;

inline uint16_t sum16(const uint8_t* data, uint32_t length) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum += data[i];
  return uint16_t(sum);
}

}  // namespace brisa
