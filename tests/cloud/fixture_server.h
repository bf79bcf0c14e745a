// A tiny HTTP server on 127.0.0.1 that answers every request with the next
// canned reply and records what it was sent: for the answers the real
// service never gives (odd statuses, broken gzip, missing headers).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

struct Seen {
  std::string RequestLine;  // "GET /api/books HTTP/1.1"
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
};

class FixtureServer {
 public:
  FixtureServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
  }
  ~FixtureServer() {
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
  }

  // The raw bytes of the next answer (status line, headers, body).
  void Reply(std::string raw) {
    std::lock_guard l(mu_);
    replies_.push_back(std::move(raw));
  }
  // A well-formed answer with Content-Length and Connection: close.
  void Reply(const std::string& statusLine, const std::vector<std::string>& headers,
             const std::string& body) {
    std::string raw = "HTTP/1.1 " + statusLine + "\r\n";
    for (auto& h : headers) raw += h + "\r\n";
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    Reply(raw + body);
  }

  std::vector<Seen> Requests() {
    std::lock_guard l(mu_);
    return seen_;
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void run(std::stop_token st) {
    while (!st.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }

  void serve(int c) {
    std::string in;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t headEnd = std::string::npos;
    size_t need = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (headEnd == std::string::npos) {
        headEnd = in.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
          Seen s = parse(in.substr(0, headEnd));
          std::string cl = s.Header("Content-Length");
          need = headEnd + 4 + (cl.empty() ? 0 : std::stoul(cl));
        }
      }
      if (headEnd != std::string::npos && in.size() >= need) break;
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[65536];
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
    }
    if (headEnd == std::string::npos) return;
    Seen s = parse(in.substr(0, headEnd));
    s.Body = in.substr(headEnd + 4);
    std::string reply;
    {
      std::lock_guard l(mu_);
      seen_.push_back(s);
      if (replies_.empty()) {
        reply =
            "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else {
        reply = replies_.front();
        replies_.pop_front();
      }
    }
    size_t off = 0;
    while (off < reply.size()) {
      ssize_t w = ::send(c, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
      if (w <= 0) break;
      off += static_cast<size_t>(w);
    }
    ::shutdown(c, SHUT_WR);
  }

  static Seen parse(const std::string& head) {
    Seen s;
    size_t pos = head.find("\r\n");
    s.RequestLine = head.substr(0, pos);
    while (pos != std::string::npos) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line =
          head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      pos = next;
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(v.begin());
      s.Headers.emplace_back(line.substr(0, colon), v);
    }
    return s;
  }

  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::deque<std::string> replies_;
  std::vector<Seen> seen_;
  std::jthread thread_;
};

}  // namespace testutil
