// A gate between cloud clients and the real service on 127.0.0.1: it passes
// requests on one at a time per connection, and on the test's word goes down
// (connections refused, open ones cut) or drops the answers of edits after
// the service applied them, as a lost connection would.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "common/loopback.h"

namespace testutil {

class Gate {
 public:
  // The port lies below the range the system gives to outgoing sockets:
  // while the gate is down a free port there could be taken by a client's
  // own socket, which would then connect to itself and wait for ever.
  explicit Gate(int target) : target_(target) {
    static std::atomic<int> next{20000 + static_cast<int>(::getpid() % 800) * 15};
    for (int i = 0; i < 2000 && fd_ < 0; ++i) {
      port_ = 20000 + (next++ - 20000) % 12000;
      fd_ = listenOn(port_);
    }
    accepting_ = std::jthread([this](std::stop_token st) { acceptLoop(st); });
  }
  ~Gate() {
    accepting_.request_stop();
    accepting_.join();
    {
      std::lock_guard l(mu_);
      stopping_ = true;
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
    }
    for (auto& t : workers_) t.request_stop();
    workers_.clear();
    if (fd_ >= 0) ::close(fd_);
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Connections are refused from now on, and open ones cut.
  void Down() {
    std::lock_guard l(mu_);
    if (down_) return;
    down_ = true;
    ::close(fd_);
    fd_ = -1;
    for (int c : open_) ::shutdown(c, SHUT_RDWR);
  }
  // Listening again, on the same port.
  void Up() {
    std::lock_guard l(mu_);
    if (!down_) return;
    fd_ = listenOn(port_);
    down_ = false;
  }
  bool IsDown() {
    std::lock_guard l(mu_);
    return down_;
  }
  // The answers of the next `n` edits (requests other than GET) are dropped
  // once the service has given them.
  void DropAnswers(int n) { drop_ += n; }
  void NoDrops() { drop_ = 0; }
  // Whether an edit's answer is dropped, asked for each edit; replaces the count.
  void DropWhen(std::function<bool()> f) {
    std::lock_guard l(mu_);
    dropWhen_ = std::move(f);
  }
  int Dropped() const { return dropped_; }
  // Passes requests to the service on another port (restarted).
  void Retarget(int port) { target_ = port; }

 private:
  void acceptLoop(std::stop_token st) {
    while (!st.stop_requested()) {
      int fd;
      {
        std::lock_guard l(mu_);
        // The port may still be held a moment after the gate went down.
        if (fd_ < 0 && !down_) fd_ = listenOn(port_);
        fd = fd_;
      }
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      std::lock_guard l(mu_);
      if (fd_ != fd || down_) continue;
      // Every socket of the gate is close-on-exec: a service the test starts
      // would otherwise hold a copy, and a connection the gate cut or a
      // port it closed would stay open there, the client waiting on it.
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      open_.insert(c);
      workers_.emplace_back([this, c](std::stop_token wst) { serve(c, wst); });
    }
  }

  // A socket listening on 127.0.0.1:port, or -1.
  static int listenOn(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  bool sendAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t w = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    return true;
  }

  // The whole answer to one request, or nothing when the service is gone.
  std::optional<std::string> forward(const testnet::RawRequest& in) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(target_.load()));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(s);
      return std::nullopt;
    }
    std::string head;
    size_t pos = 0;
    bool first = true;
    while (pos <= in.Head.size()) {
      size_t next = in.Head.find("\r\n", pos);
      std::string line =
          in.Head.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
      pos = next == std::string::npos ? in.Head.size() + 1 : next + 2;
      if (!first && strncasecmp(line.c_str(), "Connection:", 11) == 0) continue;
      head += line + "\r\n";
      first = false;
    }
    head += "Connection: close\r\n\r\n";
    if (!sendAll(s, head + in.Body)) {
      ::close(s);
      return std::nullopt;
    }
    std::string out;
    size_t headEnd = std::string::npos, need = std::string::npos;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (headEnd == std::string::npos && (headEnd = out.find("\r\n\r\n")) != std::string::npos) {
        std::string cl = testnet::HeaderOf(out.substr(0, headEnd), "Content-Length");
        // Without a length (chunked) the answer ends where the service closes.
        if (!cl.empty()) need = headEnd + 4 + std::stoul(cl);
      }
      if (need != std::string::npos && out.size() >= need) break;
      pollfd p{s, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[65536];
      ssize_t n = ::read(s, buf, sizeof buf);
      if (n <= 0) {
        if (n == 0 && headEnd != std::string::npos && need == std::string::npos) need = out.size();
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    ::close(s);
    if (need == std::string::npos || out.size() < need) return std::nullopt;
    // The client's connection stays open for its next request.
    std::string resp;
    pos = 0;
    std::string rhead = out.substr(0, headEnd);
    first = true;
    while (pos <= rhead.size()) {
      size_t next = rhead.find("\r\n", pos);
      std::string line =
          rhead.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
      pos = next == std::string::npos ? rhead.size() + 1 : next + 2;
      if (!first && strncasecmp(line.c_str(), "Connection:", 11) == 0) continue;
      resp += line + "\r\n";
      first = false;
    }
    return resp + "\r\n" + out.substr(headEnd + 4, need - headEnd - 4);
  }

  bool dropThis() {
    std::lock_guard l(mu_);
    if (dropWhen_) return dropWhen_();
    if (drop_ > 0) {
      --drop_;
      return true;
    }
    return false;
  }

  void serve(int c, std::stop_token st) {
    for (;;) {
      auto in = testnet::ReadRequest(c, [&] { return st.stop_requested() || IsDown(); });
      if (!in || IsDown()) break;
      bool edit = !in->Head.starts_with("GET ");
      auto answer = forward(*in);
      if (!answer) break;
      if (edit && dropThis()) {
        ++dropped_;
        break;
      }
      if (!sendAll(c, *answer)) break;
    }
    std::lock_guard l(mu_);
    if (!stopping_) open_.erase(c);
    ::shutdown(c, SHUT_RDWR);
    ::close(c);
  }

  std::atomic<int> target_;
  std::mutex mu_;  // guards fd_, down_, open_, workers_, dropWhen_, stopping_
  int fd_ = -1;
  int port_ = 0;
  bool down_ = false;
  bool stopping_ = false;
  std::set<int> open_;
  std::function<bool()> dropWhen_;
  std::atomic<int> drop_{0};
  std::atomic<int> dropped_{0};
  std::list<std::jthread> workers_;
  std::jthread accepting_;
};

}  // namespace testutil
