// A tiny HTTP server on 127.0.0.1 for the network tests: a thread per
// connection, a handler that decides what goes back. Every wait is
// bounded so that a broken client cannot hang the test run.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback.h"

namespace fixture {

struct Request {
  std::string head;  // request line and headers, CRLFs included
  std::string body;
  std::string line() const { return head.substr(0, head.find("\r\n")); }
  bool has(const std::string& headerLine) const {
    return head.find("\r\n" + headerLine + "\r\n") != std::string::npos;
  }
};

// What the server does with a connection.
struct Reply {
  std::string bytes;   // written first
  bool hang = false;   // then keep the connection open, saying nothing more
  std::string repeat;  // then write this again and again until the peer goes
  std::chrono::milliseconds pause{0};  // between two repeats
};

class Server {
 public:
  using Handler = std::function<Reply(const Request&)>;

  explicit Server(Handler h) : handler_(std::move(h)) {
    auto l = testnet::ListenLoopback(16);
    fd_ = l.fd;
    port_ = l.port;
    thread_ = std::thread([this] { run(); });
  }
  ~Server() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<Request> requests() {
    std::lock_guard l(mu_);
    return seen_;
  }
  // Bytes written to the peer by the last `repeat` reply.
  size_t streamed() const { return streamed_; }

 private:
  bool waitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

  void run() {
    while (!stop_) {
      if (!waitReadable(fd_, 50)) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      conns_.emplace_back([this, c] {
        serve(c);
        ::close(c);
      });
    }
    for (auto& t : conns_) t.join();
  }

  // Serves requests on one connection until the peer goes or the server stops.
  void serve(int c) {
    std::string buf;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      size_t end = buf.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (!waitReadable(c, 50)) continue;
        char tmp[8192];
        ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
        if (n <= 0) return;
        buf.append(tmp, size_t(n));
        continue;
      }
      Request r;
      r.head = buf.substr(0, end + 2);
      size_t want = 0;
      for (const char* name : {"Content-Length: ", "content-length: "}) {
        size_t at = r.head.find(name);
        if (at != std::string::npos) want = std::stoul(r.head.substr(at + 16));
      }
      while (buf.size() < end + 4 + want && !stop_) {
        if (!waitReadable(c, 50)) continue;
        char tmp[8192];
        ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
        if (n <= 0) return;
        buf.append(tmp, size_t(n));
      }
      r.body = buf.substr(end + 4, want);
      buf.erase(0, end + 4 + want);
      {
        std::lock_guard l(mu_);
        seen_.push_back(r);
      }
      Reply rep = handler_(r);
      if (!sendAll(c, rep.bytes)) return;
      if (rep.hang) {
        char tmp[256];
        while (!stop_) {
          if (waitReadable(c, 50) && ::recv(c, tmp, sizeof tmp, 0) <= 0) return;
        }
        return;
      }
      if (!rep.repeat.empty()) {
        streamed_ = 0;
        while (!stop_ && sendAll(c, rep.repeat)) {
          streamed_ += rep.repeat.size();
          std::this_thread::sleep_for(rep.pause);
        }
        return;
      }
    }
  }

  bool sendAll(int c, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      pollfd p{c, POLLOUT, 0};
      if (::poll(&p, 1, 100) <= 0) {
        if (stop_) return false;
        continue;
      }
      ssize_t n = ::send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += size_t(n);
    }
    return true;
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> streamed_{0};
  std::thread thread_;
  std::vector<std::thread> conns_;  // touched by thread_ only
  std::mutex mu_;
  std::vector<Request> seen_;  // guarded by mu_
};

// A whole HTTP/1.1 answer with a Content-Length.
inline std::string answer(int code, const std::string& reason, const std::string& body,
                          const std::string& extraHeaders = "") {
  return "HTTP/1.1 " + std::to_string(code) + (reason.empty() ? "" : " " + reason) + "\r\n" +
         extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace fixture
