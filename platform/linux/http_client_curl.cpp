#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/errors.h"
#include "platform/http_client.h"

namespace tolvar {

namespace {

struct Sink {
  int fd = -1;
  uint64_t written = 0;
  uint64_t limit = 0;
  uint32_t error = kOk;  // why the sink refused the data
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t total = size * count;
  if (sink->limit != 0 && sink->written + total > sink->limit) {
    sink->error = kErrorNotEnoughMemory;
    return 0;
  }
  size_t done = 0;
  while (done < total) {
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

class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(HttpOptions options) : options_(std::move(options)) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  uint32_t get(const std::string& url, const std::filesystem::path& file) override {
    CURL* curl = curl_easy_init();
    if (!curl) return kErrorNotEnoughMemory;
    Sink sink;
    sink.limit = options_.maxBodyBytes;
    sink.fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (sink.fd < 0) {
      uint32_t err = errorFromErrno(errno);
      curl_easy_cleanup(curl);
      return err;
    }
    // Always from the server: intermediate caches must not answer either.
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.userAgent.c_str());
    // A direct connection: no proxy, whatever the environment says.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(options_.connectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(options_.transferTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

    CURLcode rc = curl_easy_perform(curl);
    uint32_t err = kOk;
    if (rc == CURLE_WRITE_ERROR && sink.error != kOk) {
      err = sink.error;
    } else if (rc != CURLE_OK) {
      err = fromCurl(rc);
    } else {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      if (status == 404 || status == 410) err = kErrorFileNotFound;
      else if (status < 200 || status >= 300) err = kErrorInternetInvalidResponse;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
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

uint32_t createUniqueTempFile(const std::filesystem::path& folder, const std::string& prefix,
                              std::filesystem::path* out) {
  std::string pattern = (folder / (prefix + "XXXXXX.tmp")).string();
  int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) return errorFromErrno(errno);
  ::close(fd);
  *out = pattern;
  return kOk;
}

}  // namespace tolvar
