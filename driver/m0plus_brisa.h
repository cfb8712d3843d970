/* M0Plus_Brisa: the Brisa adapter's driver library, as a C caller sees it.
 *
 * Every entry point returns 0 on success, otherwise a system error code.
 * The library reaches the adapter through the process's HID backend (the
 * simulator when BRISA_SIM_SOCKET is set). docs/adapter-protocol.md lists the
 * reports each entry point sends and the answers it reads.
 */
#ifndef TOLVAR_M0PLUS_BRISA_H
#define TOLVAR_M0PLUS_BRISA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exactly the names below leave the library: on Windows by dllexport (the
 * library is loaded by path, so its users need no import declarations), on
 * Linux by visibility. */
#if defined(_WIN32) && defined(M0Plus_Brisa_EXPORTS)
#define BRISA_EXPORT __declspec(dllexport)
#elif defined(_WIN32)
#define BRISA_EXPORT
#else
#define BRISA_EXPORT __attribute__((visibility("default")))
#endif

/* The open adapter. The offsets are fixed; callers may address the record by
 * offset, and the layout is the same on Linux and on 64-bit Windows.
 * The 32 bits at +0x08 are no system handle on either system: a Windows
 * HANDLE and a Linux descriptor object take 64 bits, and a caller that reads
 * 32 bits there must not get half of one. The library numbers each opened
 * device (1, 2, ...; 0 while closed) and keeps the number's device, with its
 * system handle inside, at +0x10, which is how the programs reach it. */
typedef struct BrisaHidDevice {
  uint16_t vendorId;            /* +0x00 of the open device */
  uint16_t productId;           /* +0x02 */
  uint32_t reserved0;           /* +0x04 */
  uint32_t handle;              /* +0x08 device handle: nonzero while a device is open */
  uint8_t featureReportLength;  /* +0x0C report-id byte included */
  uint8_t inputReportLength;    /* +0x0D */
  uint8_t outputReportLength;   /* +0x0E */
  uint8_t reserved1;            /* +0x0F */
  /* +0x10: the open device as a tolvar::HidDevice* (platform/hid_backend.h),
   * null while closed. A 64-bit pointer does not fit into the 32 bits at
   * +0x08, so it lives here; through it the programs read status input
   * reports and send feature and output reports themselves. After
   * DisconnectHIDDevice or the next ConnectHIDDevice the object stays valid
   * but closed: a pending read ends and every call fails. */
  void* device;
} BrisaHidDevice;

#define BRISA_PARAMETER_AREA 128
#define BRISA_READ_BACK_AREA 262428

/* The command block. */
typedef struct BrisaIce {
  uint8_t command;                              /* +0x00 */
  uint8_t reserved0[3];
  uint32_t address;                             /* +0x04 */
  uint32_t length;                              /* +0x08 */
  uint8_t parameters[BRISA_PARAMETER_AREA];     /* +0x0C; after ICE_Check_Firmware byte +0x12
                                                   holds the capability byte (0: no off-line mode) */
  uint8_t reserved1[0xFF - 0x8C];
  uint8_t readBack[BRISA_READ_BACK_AREA];       /* +0xFF */
  uint8_t token;                                /* +0x4021B: echoed in the status report */
} BrisaIce;

/* The data exports, looked up by name. */
extern BRISA_EXPORT BrisaHidDevice HidDevice;
extern BRISA_EXPORT BrisaIce Ice;

/* (0, 0, 1): the adapter in its normal state (0x0325); (0xF5A1, PID, 0): the
 * adapter with that product id (0x0FFF also finds an adapter enumerated as
 * 0x0331). Closes a device that is still open first; fills HidDevice. */
BRISA_EXPORT int ConnectHIDDevice(int vendorId, int productId, int mode);
/* Closes the device; 0 also when none was open. */
BRISA_EXPORT int DisconnectHIDDevice(void);
/* Asks the adapter for its firmware version and capability byte. *mismatch
 * becomes nonzero when the version differs from the last two bytes of the
 * library's "FW" 5002 image; Ice +0x12 gets the capability byte. */
BRISA_EXPORT int ICE_Check_Firmware(int* mismatch);
/* Sends command with the token of Ice and the parameter area of Ice. kind is 1. */
BRISA_EXPORT int ICE_Send_Command(int command, int kind);
/* Announces the block described by Ice (+0x00 command, +0x04 address, +0x08
 * length, +0x0C/+0x0D checksum); the caller streams the data itself as
 * feature reports of 128 data bytes and reads the status report. */
BRISA_EXPORT int ICE_Write(void);
/* Reads length bytes from address with command (30: target flash, 33: the
 * stored off-line code) into destination. */
BRISA_EXPORT int ICE_Read_Data(int command, uint8_t* destination, int address, int length);

#ifdef __cplusplus
}

#include <cstddef>
static_assert(offsetof(BrisaHidDevice, handle) == 0x08);
static_assert(offsetof(BrisaHidDevice, featureReportLength) == 0x0C);
static_assert(offsetof(BrisaHidDevice, inputReportLength) == 0x0D);
static_assert(offsetof(BrisaHidDevice, outputReportLength) == 0x0E);
static_assert(offsetof(BrisaHidDevice, device) == 0x10);
static_assert(offsetof(BrisaIce, address) == 0x04);
static_assert(offsetof(BrisaIce, length) == 0x08);
static_assert(offsetof(BrisaIce, parameters) == 0x0C);
static_assert(offsetof(BrisaIce, readBack) == 0xFF);
static_assert(offsetof(BrisaIce, token) == 0x4021B);

namespace tolvar {
class HidDevice;
/* The open device behind a HidDevice record (the library's export), or null. */
inline HidDevice* brisaOpenDevice(const void* hidDeviceRecord) {
  return hidDeviceRecord ? static_cast<HidDevice*>(static_cast<const BrisaHidDevice*>(hidDeviceRecord)->device)
                         : nullptr;
}
}  /* namespace tolvar */
#endif

#endif
