// System error codes, numbered as the Windows system numbers them, so that
// every layer and every message speaks the same numbers on every platform.
#pragma once
#include <cstdint>
#include <string>

namespace tolvar {

enum ErrorCode : uint32_t {
  kOk = 0,
  kErrorInvalidFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorBadFormat = 11,
  kErrorInvalidData = 13,
  kErrorOutOfMemory = 14,
  kErrorNotReady = 21,
  kErrorCrc = 23,
  kErrorWriteFault = 29,
  kErrorReadFault = 30,
  kErrorGenFailure = 31,
  kErrorSharingViolation = 32,
  kErrorHandleEof = 38,
  kErrorNotSupported = 50,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorDiskFull = 112,
  kErrorInsufficientBuffer = 122,
  kErrorInvalidName = 123,
  kErrorModNotFound = 126,
  kErrorProcNotFound = 127,
  kErrorDirNotEmpty = 145,
  kErrorBusy = 170,
  kErrorFileTooLarge = 223,
  kErrorAlreadyExists = 183,
  kErrorFilenameExcedRange = 206,
  kErrorWaitTimeout = 258,
  kErrorOperationAborted = 995,
  kErrorIoPending = 997,
  kErrorNoAccess = 998,
  kErrorDeviceNotConnected = 1167,
  kErrorNotFound = 1168,
  kErrorTimeout = 1460,
  kErrorResourceTypeNotFound = 1813,
  kErrorResourceNameNotFound = 1814,
  kErrorInternetTimeout = 12002,
  kErrorInternetInvalidUrl = 12005,
  kErrorInternetNameNotResolved = 12007,
  kErrorInternetCannotConnect = 12029,
  kErrorInternetConnectionReset = 12031,
  kErrorInternetInvalidResponse = 12152,
  kErrorInternetSecureChannel = 12157,
};

// Maps an errno value onto the system error numbering above.
uint32_t errorFromErrno(int err);

// The message text of a code in our own words; empty when the code has none.
std::string errorMessage(uint32_t code);

// The calling thread's last error, as the layers below set it.
uint32_t lastError();
void setLastError(uint32_t code);

}  // namespace tolvar
