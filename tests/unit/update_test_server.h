// A small HTTP server on 127.0.0.1 for the update-check tests: serves canned
// answers by path, records each request, or accepts and never answers. It
// runs on its own thread, every wait is bounded, and it stops by itself after
// a minute at the latest.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvar::testing {

// The constructor's caller and the server thread share replies_ and requests_ under mutex_.
// Connections are handled one at a time, in the order they are accepted.
class LocalHttpServer {
 public:
  enum class Mode { Answer, NeverAnswer };
  struct Reply {
    int status = 200;
    std::string body;
    std::string extraHeaders;  // "Name: value\r\n" lines
  };
  struct Request {
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
  };

  explicit LocalHttpServer(Mode mode = Mode::Answer) : mode_(mode) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 8);
    // Binding to port 0 lets the system choose a free port, so servers don't collide; the chosen
    // number is read back here for base().
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, since run() uses listen_. The socket already listens, so a client that
    // connects before the thread's first poll waits in the backlog.
    thread_ = std::thread([this] { run(); });
  }
  ~LocalHttpServer() {
    // The join comes before the closes because run() uses listen_ and held_. An idle loop sees the
    // flag within one 20 ms poll; one that is reading a request head may take about 2 s.
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listen_);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The path must match the request's exactly, query included. A second reply for the same path
  // replaces the first.
  void reply(const std::string& path, Reply r) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[path] = std::move(r);
  }
  // Returns a copy, so the caller can walk it without the lock while the thread goes on recording.
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  // An address where nothing listens: a port taken and given back at once.
  static std::string downAddress() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }

 private:
  void run() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Request req;
      if (!readRequest(fd, &req)) {
        ::close(fd);
        continue;
      }
      Reply r;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before anything is sent, so a client that has its answer finds its request in
        // the log. Unknown paths and NeverAnswer requests are recorded too.
        requests_.push_back(req);
        auto it = replies_.find(req.path);
        r = it != replies_.end() ? it->second : Reply{404, "not here", ""};
      }
      if (mode_ == Mode::NeverAnswer) {
        held_.push_back(fd);  // open and silent until the server stops
        continue;
      }
      // extraHeaders goes in unchecked just before the blank line, so each of its lines must end
      // in "\r\n".
      std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: " +
                        std::to_string(r.body.size()) + "\r\nConnection: close\r\n" + r.extraHeaders + "\r\n" + r.body;
      // send() may take only part of a large answer, hence the loop. With MSG_NOSIGNAL, a client
      // that hangs up early ends the loop with an error instead of killing the test program with
      // SIGPIPE.
      for (size_t done = 0; done < out.size();) {
        ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += size_t(n);
      }
      ::close(fd);
    }
  }

  // Reads the request head (at most 16 KiB, at most 2 s).
  static bool readRequest(int fd, Request* req) {
    std::string head;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[1024];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      head.append(buf, size_t(n));
    }
    // In "GET /v.ini HTTP/1.1" the spaces are at 3 and 10, so the path is the 6 characters from 4
    // on.
    size_t sp1 = head.find(' ');
    size_t sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    req->path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = head.find("\r\n") + 2;
    while (pos < head.size()) {
      size_t end = head.find("\r\n", pos);
      // An empty line (end == pos) closes the headers.
      if (end == std::string::npos || end == pos) break;
      std::string line = head.substr(pos, end - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // The cast matters because tolower() is undefined for negative char values.
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        // "User-Agent: TolvarAgent" is stored as "user-agent" with "TolvarAgent". A repeated name
        // keeps its last value.
        size_t v = line.find_first_not_of(' ', colon + 1);
        req->headers[name] = v == std::string::npos ? "" : line.substr(v);
      }
      pos = end + 2;
    }
    return true;
  }

  Mode mode_;
  int listen_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it while run() reads it without the mutex.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<Request> requests_;
  // Needs no lock: the server thread alone fills it, and the destructor reads it after the join.
  std::vector<int> held_;
};

}  // namespace tolvar::testing
