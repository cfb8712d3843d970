/*
 * Carries failures as one set of numeric codes: errno values are folded into it, a per-thread slot
 * holds the code last stored, and a table gives the known codes an English sentence. These parts
 * do not call each other, so a caller translates errno, stores the code and asks for its text in
 * separate steps. An unlisted errno still becomes a failure code, while an unlisted code gets an
 * empty text.
 */
#include "platform/errors.h"

#include <cerrno>

namespace tolvar {

namespace {
// Each thread has its own slot starting at 0, so a code stored on a worker thread has to be handed
// over by other means to be seen elsewhere.
thread_local uint32_t tlsLastError = 0;
}

uint32_t lastError() { return tlsLastError; }
// Nothing here resets the slot after a success; an earlier code stays until the thread stores
// another, kOk included.
void setLastError(uint32_t code) { tlsLastError = code; }

// Several errno values share one code, so the original errno cannot be recovered from the result.
// Take errno before any other call that may change it.
uint32_t errorFromErrno(int err) {
  switch (err) {
    case 0: return kOk;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case ENOEXEC: return kErrorBadFormat;
    case EIO: return kErrorGenFailure;
    case EBUSY: return kErrorBusy;
    case EEXIST: return kErrorAlreadyExists;
    case EINVAL: return kErrorInvalidParameter;
    case EPIPE: return kErrorBrokenPipe;
    case ENOSPC: return kErrorDiskFull;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ETIMEDOUT: return kErrorTimeout;
    case ENODEV:
    case ENXIO:
    case ENOTCONN:
    case ECONNREFUSED:
    // A missing device and a refused or reset socket give the same code. A caller that talks to a
    // server has to choose one of the kErrorInternet codes itself if the message is to speak of
    // the server.
    case ECONNRESET: return kErrorDeviceNotConnected;
    case ECANCELED: return kErrorOperationAborted;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so it is covered here, and a case of its
    // own would be a duplicate label.
    case EAGAIN: return kErrorIoPending;
    case ENOSYS:
    case EOPNOTSUPP: return kErrorNotSupported;
    // Shares its code with EIO, so an unknown errno is reported as a failure and cannot be taken
    // for kOk.
    default: return kErrorGenFailure;
  }
}

// Takes codes of this set, not errno values: a raw errno has to go through errorFromErrno() first,
// or it may pick an unrelated sentence.
std::string errorMessage(uint32_t code) {
  switch (code) {
    case kOk: return "The operation completed successfully.";
    case kErrorInvalidFunction: return "The function is not valid here.";
    case kErrorFileNotFound: return "The file cannot be found.";
    case kErrorPathNotFound: return "The path cannot be found.";
    case kErrorTooManyOpenFiles: return "Too many files are open.";
    case kErrorAccessDenied: return "Access is denied.";
    case kErrorInvalidHandle: return "The handle is not valid.";
    case kErrorNotEnoughMemory: return "There is not enough memory to finish this command.";
    case kErrorBadFormat: return "The program has a format that cannot be used.";
    case kErrorInvalidData: return "The data is not valid.";
    case kErrorOutOfMemory: return "There is not enough storage to finish this operation.";
    case kErrorNotReady: return "The device is not ready.";
    case kErrorCrc: return "A data error (cyclic redundancy check) occurred.";
    case kErrorWriteFault: return "The device cannot be written to.";
    case kErrorReadFault: return "The device cannot be read from.";
    case kErrorGenFailure: return "A device attached to the system does not work.";
    case kErrorSharingViolation: return "Another process is using the file.";
    case kErrorHandleEof: return "The end of the file was reached.";
    case kErrorNotSupported: return "The request is not supported.";
    case kErrorFileExists: return "The file exists.";
    case kErrorInvalidParameter: return "A parameter is not valid.";
    case kErrorBrokenPipe: return "The other end of the connection has closed.";
    case kErrorDiskFull: return "There is not enough space on the disk.";
    case kErrorInsufficientBuffer: return "The data area passed is too small.";
    case kErrorInvalidName: return "The file name, folder name or volume label is not valid.";
    case kErrorModNotFound: return "The library cannot be found.";
    case kErrorProcNotFound: return "The entry point cannot be found in the library.";
    case kErrorDirNotEmpty: return "The folder is not empty.";
    case kErrorBusy: return "The resource is in use.";
    case kErrorFileTooLarge: return "The file would be larger than the programs read back.";
    case kErrorAlreadyExists: return "The file or object already exists.";
    case kErrorFilenameExcedRange: return "The file name or path is too long.";
    case kErrorWaitTimeout: return "The wait timed out.";
    case kErrorOperationAborted: return "The operation was aborted.";
    case kErrorIoPending: return "An input or output operation is under way.";
    case kErrorNoAccess: return "The memory cannot be accessed.";
    case kErrorDeviceNotConnected: return "The device is not connected.";
    case kErrorNotFound: return "The element cannot be found.";
    case kErrorTimeout: return "The operation did not finish in time.";
    case kErrorResourceTypeNotFound: return "The resource type cannot be found in the file.";
    case kErrorResourceNameNotFound: return "The resource cannot be found in the file.";
    case kErrorInternetTimeout: return "The request to the server timed out.";
    case kErrorInternetInvalidUrl: return "The address of the server is not valid.";
    case kErrorInternetNameNotResolved: return "The server name cannot be resolved.";
    case kErrorInternetCannotConnect: return "The connection to the server cannot be made.";
    case kErrorInternetConnectionReset: return "The connection to the server was reset.";
    case kErrorInternetInvalidResponse: return "The answer of the server cannot be used.";
    case kErrorInternetSecureChannel: return "A secure connection to the server cannot be made.";
    // An empty text marks a code without a sentence, so a caller can test for it and show the
    // number instead.
    default: return std::string();
  }
}

}  // namespace tolvar
