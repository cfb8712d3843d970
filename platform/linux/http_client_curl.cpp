/*
 * Downloads a URL into a file through a libcurl that is opened at run time. Each get() takes the
 * process-wide function table, makes a fresh easy handle and runs one blocking transfer, during
 * which libcurl passes the body piece by piece to writeBody. A Sink on get()'s stack carries the
 * descriptor and size limit in, and the reason for a refused write back out. Curl results, HTTP
 * status and errno values all end up as the platform's error codes.
 */
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/http_client.h"

namespace tolvar {

namespace {

struct Sink {
  int fd = -1;
  uint64_t written = 0;
  // Zero means no limit.
  uint64_t limit = 0;
  uint32_t error = kOk;  // why the sink refused the data
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t total = size * count;
  // The whole piece is checked before any of it is written, so the file never grows past the
  // limit. With limit 1000 and 900 written, a piece of 200 is refused and the file stays at 900.
  if (sink->limit != 0 && sink->written + total > sink->limit) {
    sink->error = kErrorNotEnoughMemory;
    // A count other than total makes libcurl abort with CURLE_WRITE_ERROR; get() then reports
    // sink->error in its place.
    return 0;
  }
  size_t done = 0;
  while (done < total) {
    // write may take only part of the piece, so the loop goes on from done.
    ssize_t n = ::write(sink->fd, data + done, total - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      sink->error = errorFromErrno(errno);
      return 0;
    }
    done += size_t(n);
  }
  sink->written += total;
  return total;
}

uint32_t fromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK: return kOk;
    case CURLE_OPERATION_TIMEDOUT: return kErrorInternetTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kErrorInternetNameNotResolved;
    case CURLE_COULDNT_CONNECT: return kErrorInternetCannotConnect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return kErrorInternetConnectionReset;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return kErrorInternetInvalidUrl;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return kErrorInternetSecureChannel;
    case CURLE_OUT_OF_MEMORY: return kErrorNotEnoughMemory;
    default: return kErrorInternetInvalidResponse;
  }
}

// libcurl, loaded on the first download rather than linked: it brings some
// thirty libraries of its own, whose loading and symbol binding would
// otherwise make up most of every start of the programs, though only the
// update check needs them. The tolvar package only recommends it.
constexpr const char* kCurlLibrary = "libcurl.so.4";
constexpr const char* kCurlPackage = "libcurl4";

struct CurlLibrary {
  decltype(&::curl_global_init) globalInit = nullptr;
  decltype(&::curl_easy_init) easyInit = nullptr;
  decltype(&::curl_easy_setopt) easySetopt = nullptr;
  decltype(&::curl_easy_perform) easyPerform = nullptr;
  decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&::curl_slist_append) slistAppend = nullptr;
  decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
  bool loaded = false;

  // F is deduced from the field, so the untyped dlsym result gets the exact signature declared in
  // curl's header.
  template <class F>
  static bool bind(void* handle, const char* name, F* out) {
    *out = reinterpret_cast<F>(::dlsym(handle, name));
    return *out != nullptr;
  }
  // The library once per process, initialised; kept to the process's end.
  static const CurlLibrary& get() {
    // The static is initialised once even if several threads arrive together. A failed load is
    // kept as well: later calls see loaded == false and do not try again.
    static const CurlLibrary library = [] {
      CurlLibrary l;
      void* handle = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
      if (!handle) return l;
      // The && chain stops at the first missing symbol, and curl_global_init runs last, when its
      // pointer and the others are known to be bound. No pointer may be used unless loaded is
      // true.
      l.loaded = bind(handle, "curl_global_init", &l.globalInit) && bind(handle, "curl_easy_init", &l.easyInit) &&
                 bind(handle, "curl_easy_setopt", &l.easySetopt) &&
                 bind(handle, "curl_easy_perform", &l.easyPerform) &&
                 bind(handle, "curl_easy_getinfo", &l.easyGetinfo) &&
                 bind(handle, "curl_easy_cleanup", &l.easyCleanup) &&
                 bind(handle, "curl_slist_append", &l.slistAppend) &&
                 bind(handle, "curl_slist_free_all", &l.slistFreeAll) &&
                 l.globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK;
      return l;
    }();
    return library;
  }
};

class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(HttpOptions options) : options_(std::move(options)) {}

  uint32_t get(const std::string& url, const std::filesystem::path& file) override {
    const CurlLibrary& lib = CurlLibrary::get();
    if (!lib.loaded) return kErrorModNotFound;
    CURL* curl = lib.easyInit();
    if (!curl) return kErrorNotEnoughMemory;
    Sink sink;
    sink.limit = options_.maxBodyBytes;
    // An existing file is emptied, and a symbolic link as the last path component is refused.
    // Nothing here removes the file after a failed transfer, so it may be left empty or with part
    // of the body.
    sink.fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (sink.fd < 0) {
      uint32_t err = errorFromErrno(errno);
      lib.easyCleanup(curl);
      return err;
    }
    // Always from the server: intermediate caches must not answer either.
    curl_slist* headers = nullptr;
    headers = lib.slistAppend(headers, "Cache-Control: no-cache");
    headers = lib.slistAppend(headers, "Pragma: no-cache");

    lib.easySetopt(curl, CURLOPT_URL, url.c_str());
    lib.easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib.easySetopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    lib.easySetopt(curl, CURLOPT_MAXREDIRS, 5L);
    lib.easySetopt(curl, CURLOPT_HTTPGET, 1L);
    lib.easySetopt(curl, CURLOPT_HTTPHEADER, headers);
    lib.easySetopt(curl, CURLOPT_USERAGENT, options_.userAgent.c_str());
    // A direct connection: no proxy, whatever the environment says.
    lib.easySetopt(curl, CURLOPT_PROXY, "");
    lib.easySetopt(curl, CURLOPT_NOPROXY, "*");
    lib.easySetopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(options_.connectTimeoutMs));
    lib.easySetopt(curl, CURLOPT_TIMEOUT_MS, long(options_.transferTimeoutMs));
    // Keeps libcurl from using signals for its timeouts, which would disturb other threads.
    lib.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib.easySetopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    lib.easySetopt(curl, CURLOPT_FORBID_REUSE, 1L);
    lib.easySetopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    lib.easySetopt(curl, CURLOPT_WRITEDATA, &sink);

    CURLcode rc = lib.easyPerform(curl);
    uint32_t err = kOk;
    // The sink knows why it refused the data, such as a full disk, while curl's code says only
    // that writing failed.
    if (rc == CURLE_WRITE_ERROR && sink.error != kOk) {
      err = sink.error;
    } else if (rc != CURLE_OK) {
      err = fromCurl(rc);
    } else {
      // An HTTP error status still counts as CURLE_OK here, so it is checked separately. By now
      // the body of a 404 page is in the file.
      long status = 0;
      lib.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      if (status == 404 || status == 410) err = kErrorFileNotFound;
      else if (status < 200 || status >= 300) err = kErrorInternetInvalidResponse;
    }
    // libcurl does not copy the header list, so it has to live until the transfer is over.
    lib.slistFreeAll(headers);
    lib.easyCleanup(curl);
    // close can report a delayed write error; it counts only when no earlier error explains the
    // failure.
    if (::close(sink.fd) != 0 && err == kOk) err = errorFromErrno(errno);
    return err;
  }

 private:
  HttpOptions options_;
};

}  // namespace

std::unique_ptr<HttpClient> createHttpClient(HttpOptions options) {
  return std::make_unique<CurlHttpClient>(std::move(options));
}

std::string httpClientLibraryMissingText() {
  return std::string("the download library ") + kCurlLibrary + " cannot be loaded: install the package " +
         kCurlPackage + " (sudo apt install " + kCurlPackage + ")";
}

uint32_t createUniqueTempFile(const std::filesystem::path& folder, const std::string& prefix,
                              std::filesystem::path* out) {
  // mkstemps replaces the six X in place and creates the file, which reserves the name; the 4 is
  // the length of ".tmp". Prefix "upd" could give "updaB3x9Q.tmp". The caller has to delete the
  // file.
  std::string pattern = (folder / (prefix + "XXXXXX.tmp")).string();
  int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) return errorFromErrno(errno);
  ::close(fd);
  *out = pattern;
  return kOk;
}

}  // namespace tolvar
