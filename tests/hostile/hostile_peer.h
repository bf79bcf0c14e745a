// A peer on 127.0.0.1 that misbehaves on purpose: each connection gets its
// own thread and a script that writes whatever bytes it likes (an answer cut
// short, a body that never ends, a WebSocket frame too long). Every byte the
// script manages to hand to the kernel is counted, so a test can show that
// the program stopped reading near its limit. Every wait is bounded, and the
// destructor stops the scripts.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/loopback.h"

namespace hostile {

struct Request {
  std::string Method, Target, Head, Body;

  std::string Header(std::string_view name) const {
    return testnet::HeaderOf(Head, std::string(name));
  }
};

class Conn {
 public:
  Conn(int fd, const std::atomic<bool>& stop, std::atomic<int64_t>& sent)
      : fd_(fd), stop_(stop), sent_(sent) {}

  // Writes all of `data`; false once the peer is gone, the server stops, or
  // the peer has not read anything for five seconds.
  bool Write(std::string_view data) {
    while (!data.empty()) {
      if (stop_) return false;
      pollfd p{fd_, POLLOUT, 0};
      int r = ::poll(&p, 1, 100);
      if (r < 0) return false;
      if (r == 0) {
        if (++idle_ > 50) return false;
        continue;
      }
      idle_ = 0;
      ssize_t w = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (w <= 0) return false;
      sent_ += w;
      data.remove_prefix(static_cast<size_t>(w));
    }
    return true;
  }

  // Writes `chunk` again and again until the peer goes, `cap` bytes are out
  // or `limit` has passed; gives the bytes written this way.
  int64_t Stream(std::string_view chunk, int64_t cap,
                 std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + limit;
    int64_t n = 0;
    while (n < cap && std::chrono::steady_clock::now() < until && Write(chunk)) {
      n += static_cast<int64_t>(chunk.size());
    }
    return n;
  }

  // Reads whatever arrives within `ms`; empty when nothing did or the peer left.
  std::string ReadSome(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return "";
    char buf[65536];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

  // Waits until the peer closes (or `ms` pass): a script that has said all
  // it means to say holds the connection open instead of closing first.
  void WaitClosed(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      if (::read(fd_, buf, sizeof buf) <= 0) return;
    }
  }

 private:
  int fd_;
  const std::atomic<bool>& stop_;
  std::atomic<int64_t>& sent_;
  int idle_ = 0;
};

using Script = std::function<void(const Request&, Conn&)>;

// What a peer can push out beyond what the client read before it hung up:
// the socket buffers of both ends, which Linux grows on loopback to 32 MiB
// for reading and 4 MiB for writing, and what Qt's HTTP thread reads ahead
// before the abort reaches it (up to 60 MB seen on a busy machine). Far
// below the gigabyte the endless peers offer.
inline constexpr int64_t kSocketSlack = 128ll << 20;

class Peer {
 public:
  explicit Peer(Script s) : script_(std::move(s)) {
    auto l = testnet::ListenLoopback(64);
    fd_ = l.fd;
    port_ = l.port;
    accept_ = std::thread([this] { run(); });
  }
  ~Peer() {
    stop_ = true;
    accept_.join();
    std::lock_guard l(mu_);
    for (auto& t : conns_) t.join();
    ::close(fd_);
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }
  int64_t Sent() const { return sent_; }
  std::vector<Request> Requests() {
    std::lock_guard l(mu_);
    return seen_;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::lock_guard l(mu_);
      conns_.emplace_back([this, c] {
        serve(c);
        ::close(c);
      });
    }
  }

  void serve(int c) {
    auto in = testnet::ReadRequest(c, [this] { return stop_.load(); });
    if (!in) return;
    Request r;
    r.Head = std::move(in->Head);
    std::string line = r.Head.substr(0, r.Head.find("\r\n"));
    r.Method = line.substr(0, line.find(' '));
    size_t t = line.find(' ') + 1;
    r.Target = line.substr(t, line.rfind(' ') - t);
    r.Body = std::move(in->Body);
    {
      std::lock_guard l(mu_);
      seen_.push_back(r);
    }
    Conn conn(c, stop_, sent_);
    script_(r, conn);
  }

  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> sent_{0};
  std::thread accept_;
  std::mutex mu_;
  std::vector<std::thread> conns_;  // guarded by mu_
  std::vector<Request> seen_;       // guarded by mu_
};

// --- Pieces of answers ---

inline std::string Head(const std::string& status, const std::vector<std::string>& headers) {
  std::string h = "HTTP/1.1 " + status + "\r\n";
  for (const auto& x : headers) h += x + "\r\n";
  return h + "\r\n";
}

// A complete answer with its true length.
inline std::string Answer(const std::string& status, const std::string& body,
                          std::vector<std::string> headers = {}) {
  headers.push_back("Content-Length: " + std::to_string(body.size()));
  headers.push_back("Connection: close");
  return Head(status, headers) + body;
}

inline std::string Chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size) + std::string(data) + "\r\n";
}

// A gzip stream of `unit` repeated until `total` bytes: a few kilobytes
// that unpack to as much as one asks.
inline std::string GzipRepeated(const std::string& unit, int64_t total) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string block;
  while (block.size() < (1u << 20)) block += unit;
  std::string out, buf(256 * 1024, '\0');
  for (int64_t left = total; left > 0;) {
    auto take = static_cast<uInt>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
    left -= take;
    zs.next_in = reinterpret_cast<Bytef*>(block.data());
    zs.avail_in = take;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf.data());
      zs.avail_out = static_cast<uInt>(buf.size());
      deflate(&zs, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      out.append(buf.data(), buf.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  return out;
}

// --- WebSocket, server side ---

// The 101 answer to a handshake, or an empty text when `r` is none.
inline std::string Upgrade(const Request& r) {
  std::string key = r.Header("Sec-WebSocket-Key");
  if (key.empty()) return "";
  QByteArray accept = QCryptographicHash::hash(
                          QByteArray::fromStdString(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
                          QCryptographicHash::Sha1)
                          .toBase64();
  return Head("101 Switching Protocols", {"Upgrade: websocket", "Connection: Upgrade",
                                          "Sec-WebSocket-Accept: " + accept.toStdString()});
}

// One unmasked frame as a server sends it; `declared` overrides the length
// written in the frame header (a lie about what follows).
inline std::string Frame(uint8_t opcode, std::string_view payload, bool fin = true,
                         int64_t declared = -1) {
  uint64_t len = declared >= 0 ? static_cast<uint64_t>(declared) : payload.size();
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | opcode);
  if (len < 126) {
    f += static_cast<char>(len);
  } else if (len <= 0xffff) {
    f += static_cast<char>(126);
    f += static_cast<char>(len >> 8);
    f += static_cast<char>(len & 0xff);
  } else {
    f += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((len >> (8 * i)) & 0xff);
  }
  return f + std::string(payload);
}

inline std::string CloseFrame(int code) {
  std::string p;
  p += static_cast<char>(code >> 8);
  p += static_cast<char>(code & 0xff);
  return Frame(0x8, p);
}

}  // namespace hostile
