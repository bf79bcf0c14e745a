// A small HTTP server on 127.0.0.1 whose answers come from a handler the
// test gives, so that it can play the service's part: ids for created
// records, versions that rise per edit, 304 for a current snapshot. One
// request per connection; everything it was sent is recorded.
#pragma once

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback.h"

namespace testutil {

struct HRequest {
  std::string RequestLine;  // "GET /api/books HTTP/1.1"
  std::string Method;
  std::string Target;  // path and query, "/api/books/3/accounts"
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;

  std::string Header(const std::string& name) const {
    for (auto& [k, v] : Headers) {
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    }
    return "";
  }
  bool Has(const std::string& name) const {
    for (auto& [k, v] : Headers) {
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
    }
    return false;
  }
  std::string Line() const { return Method + " " + Target; }
};

struct HReply {
  int Status = 200;
  std::string Reason = "OK";
  std::vector<std::string> Headers;  // "Name: value"
  std::string Body;
  // Close the connection without answering, as a lost connection would.
  bool Drop = false;
  // When set, these bytes go out as they are in place of the fields above.
  std::string Raw;
};

class HandlerServer {
 public:
  using Handler = std::function<HReply(const HRequest&)>;

  explicit HandlerServer(Handler h) : handler_(std::move(h)) {
    auto l = testnet::ListenLoopback(16);
    fd_ = l.fd;
    port_ = l.port;
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
  }
  ~HandlerServer() { Stop(); }

  // Stops answering and closes the listening socket: later connections are
  // refused, as when the service is down.
  void Stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
  }

  std::vector<HRequest> Requests() {
    std::lock_guard l(mu_);
    return seen_;
  }
  // The request lines, "POST /api/books/3/accounts".
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const auto& r : Requests()) out.push_back(r.Line());
    return out;
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

 private:
  void run(std::stop_token st) {
    while (!st.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }

  void serve(int c) {
    auto in = testnet::ReadRequest(c, [] { return false; });
    if (!in) return;
    HRequest r = parse(in->Head);
    r.Body = std::move(in->Body);
    {
      std::lock_guard l(mu_);
      seen_.push_back(r);
    }
    HReply rep = handler_(r);
    if (rep.Drop) return;
    std::string raw = rep.Raw;
    if (raw.empty()) {
      raw = "HTTP/1.1 " + std::to_string(rep.Status) + " " + rep.Reason + "\r\n";
      for (auto& h : rep.Headers) raw += h + "\r\n";
      raw += "Content-Length: " + std::to_string(rep.Body.size()) + "\r\nConnection: close\r\n\r\n";
      raw += rep.Body;
    }
    size_t off = 0;
    while (off < raw.size()) {
      ssize_t w = ::send(c, raw.data() + off, raw.size() - off, MSG_NOSIGNAL);
      if (w <= 0) break;
      off += static_cast<size_t>(w);
    }
    ::shutdown(c, SHUT_WR);
  }

  static HRequest parse(const std::string& head) {
    HRequest r;
    size_t pos = head.find("\r\n");
    std::string line = head.substr(0, pos);
    r.RequestLine = line;
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    r.Method = line.substr(0, sp1);
    r.Target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    while (pos != std::string::npos) {
      size_t next = head.find("\r\n", pos + 2);
      std::string h =
          head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      pos = next;
      size_t colon = h.find(':');
      if (colon == std::string::npos) continue;
      std::string v = h.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(v.begin());
      r.Headers.emplace_back(h.substr(0, colon), v);
    }
    return r;
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::vector<HRequest> seen_;
  std::jthread thread_;
};

}  // namespace testutil
