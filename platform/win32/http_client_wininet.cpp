/*
 * Downloads a URL into a file through WinINet, and creates temporary files with unused names. A
 * download opens a session, the output file and the request in that order, then copies the body
 * block by block until none is left. WinINet's failures pass through one translation into the
 * program's error codes, while file errors come from the system directly. The client keeps only
 * its options between downloads. After an error the output file may remain, empty or partial.
 */
#include <windows.h>
#include <wininet.h>

#include <random>

#include "platform/errors.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "platform/win32/wide.h"

namespace tolvar {

namespace {

// Owns one WinINet handle, which InternetCloseHandle must close, not CloseHandle. Copying is
// barred because two owners would close the same handle twice.
class Internet {
 public:
  explicit Internet(HINTERNET h) : h_(h) {}
  ~Internet() { if (h_) ::InternetCloseHandle(h_); }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  HINTERNET get() const { return h_; }

 private:
  HINTERNET h_;
};

// WinINet's errors are the system error codes we speak; a few more are
// folded into those the callers know.
uint32_t fromWinInet(DWORD e) {
  switch (e) {
    case ERROR_INTERNET_TIMEOUT: return kErrorInternetTimeout;
    case ERROR_INTERNET_NAME_NOT_RESOLVED: return kErrorInternetNameNotResolved;
    case ERROR_INTERNET_CANNOT_CONNECT: return kErrorInternetCannotConnect;
    case ERROR_INTERNET_CONNECTION_RESET:
    case ERROR_INTERNET_CONNECTION_ABORTED: return kErrorInternetConnectionReset;
    case ERROR_INTERNET_INVALID_URL:
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME: return kErrorInternetInvalidUrl;
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID: return kErrorInternetSecureChannel;
    case ERROR_NOT_ENOUGH_MEMORY: return kErrorNotEnoughMemory;
    // Any code not listed above counts as a bad answer from the server.
    default: return kErrorInternetInvalidResponse;
  }
}

class WinInetClient : public HttpClient {
 public:
  explicit WinInetClient(HttpOptions options) : options_(std::move(options)) {}

  uint32_t get(const std::string& url, const std::filesystem::path& file) override {
    // A direct connection, whatever the system's proxy settings say.
    Internet session(::InternetOpenW(win32::wide(options_.userAgent).c_str(), INTERNET_OPEN_TYPE_DIRECT, nullptr,
                                     nullptr, 0));
    if (!session.get()) return fromWinInet(::GetLastError());
    DWORD connect = options_.connectTimeoutMs, transfer = options_.transferTimeoutMs;
    ::InternetSetOptionW(session.get(), INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
    ::InternetSetOptionW(session.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &transfer, sizeof transfer);
    ::InternetSetOptionW(session.get(), INTERNET_OPTION_SEND_TIMEOUT, &transfer, sizeof transfer);
    // The receive and send time-outs bound single operations; this bounds the whole download,
    // connecting included. It is tested between blocks, so a blocking call can overrun it.
    const ULONGLONG deadline = ::GetTickCount64() + transfer;

    // An existing file is emptied here, before the request is made, so even a 404 costs its old
    // content.
    win32::Handle out(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    if (!out) return win32::lastWindowsError();
    // Always from the server: neither WinINet's cache nor one on the way
    // may answer.
    const wchar_t* headers = L"Cache-Control: no-cache\r\nPragma: no-cache\r\n";
    const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                        INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI;
    // The length -1 lets WinINet measure the zero-terminated headers. Declared after the session,
    // the request is closed before it.
    Internet request(::InternetOpenUrlW(session.get(), win32::wide(url).c_str(), headers, DWORD(-1), flags, 0));
    if (!request.get()) return fromWinInet(::GetLastError());

    DWORD status = 0, size = sizeof status;
    if (::HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
      // A missing file gets its own code, so that callers can tell it from, say, a 500.
      if (status == 404 || status == 410) return kErrorFileNotFound;
      if (status < 200 || status >= 300) return kErrorInternetInvalidResponse;
    }
    uint64_t written = 0;
    for (;;) {
      if (::GetTickCount64() > deadline) return kErrorInternetTimeout;
      DWORD available = 0;
      if (!::InternetQueryDataAvailable(request.get(), &available, 0, 0)) return fromWinInet(::GetLastError());
      if (available == 0) break;
      char buffer[16384];
      DWORD got = 0;
      // With 20000 bytes available, this round takes at most 16384 and a later one the rest.
      if (!::InternetReadFile(request.get(), buffer, available < sizeof buffer ? available : sizeof buffer, &got))
        return fromWinInet(::GetLastError());
      if (got == 0) break;
      // Tested before writing, so the file never exceeds the limit: with 900 bytes written and a
      // limit of 1000, a block of 200 is refused. 0 means no limit.
      if (options_.maxBodyBytes != 0 && written + got > options_.maxBodyBytes) return kErrorNotEnoughMemory;
      DWORD put = 0;
      if (!::WriteFile(out.get(), buffer, got, &put, nullptr) || put != got) return win32::lastWindowsError();
      written += got;
    }
    return kOk;
  }

 private:
  HttpOptions options_;
};

}  // namespace

std::unique_ptr<HttpClient> createHttpClient(HttpOptions options) {
  return std::make_unique<WinInetClient>(std::move(options));
}

// WinINet is part of every Windows.
std::string httpClientLibraryMissingText() { return "the system's wininet.dll cannot be loaded"; }

uint32_t createUniqueTempFile(const std::filesystem::path& folder, const std::string& prefix,
                              std::filesystem::path* out) {
  // Seeded once per process; later calls continue the same sequence.
  static std::mt19937 random(std::random_device{}() ^ ::GetCurrentProcessId());
  const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name.push_back(letters[random() % 62]);
    const std::filesystem::path path = folder / pathFromUtf8(name + ".tmp");
    // CREATE_NEW tests and creates in one step, so no other process can take the name in between.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
      *out = path;
      // The file now exists, empty and closed; removing it is left to the caller.
      return kOk;
    }
    // Only a taken name is worth another try; a missing folder, for example, would fail every
    // time.
    if (::GetLastError() != ERROR_FILE_EXISTS) return win32::lastWindowsError();
  }
  return kErrorFileExists;
}

}  // namespace tolvar
