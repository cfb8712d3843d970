// HTTP downloads: a GET that always goes to the server (no cache, no proxy)
// and writes the body into a file, with bounded waits so that a machine
// without network never holds a program for long.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tolvar {

struct HttpOptions {
  std::string userAgent;
  // Time to establish the connection, and the whole request's time.
  uint32_t connectTimeoutMs = 5000;
  uint32_t transferTimeoutMs = 10000;
  // A body larger than this fails with kErrorNotEnoughMemory; 0 = no bound.
  uint64_t maxBodyBytes = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // GETs an http or https address and writes the body into file (created,
  // any content replaced). Redirects are followed. Returns 0 or a system
  // error code: 12002 timed out, 12007 name not resolved, 12029 no
  // connection, 12031 connection broken, 2 the server has no such file,
  // 12152 any other refusal or unusable answer, or the file's own error.
  virtual uint32_t get(const std::string& url, const std::filesystem::path& file) = 0;
};

// The platform's client (libcurl on Linux).
std::unique_ptr<HttpClient> createHttpClient(HttpOptions options);

// When get() answers kErrorModNotFound: which library could not be loaded
// and what to install to have it.
std::string httpClientLibraryMissingText();

// Creates a new, empty file with a unique name "<prefix>XXXXXX.tmp" in folder
// and answers its path. Returns 0 or a system error code.
uint32_t createUniqueTempFile(const std::filesystem::path& folder, const std::string& prefix,
                              std::filesystem::path* out);

}  // namespace tolvar
